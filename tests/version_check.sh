#!/usr/bin/env bash
# The manual page, the Debian change log and the program name the version of the build.
#   version_check.sh VERSION PAGE CHANGELOG [QUILLET]
set -euo pipefail
version=$1 page=$2 changelog=$3
status=0
if ! head -n 1 "$page" | grep -qF "\"quillet $version\""; then
  echo "the manual page's .TH line does not say \"quillet $version\": $(head -n 1 "$page")"
  status=1
fi
if ! head -n 1 "$changelog" | grep -qF "quillet ($version)"; then
  echo "the change log's first entry is not for quillet ($version): $(head -n 1 "$changelog")"
  status=1
fi
if [ $# -ge 4 ] && [ "$("$4" --version)" != "quillet $version" ]; then
  echo "quillet --version says \"$("$4" --version)\", not \"quillet $version\""
  status=1
fi
exit $status
