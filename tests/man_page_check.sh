#!/usr/bin/env bash
# The manual page renders without a warning and names every option that --help names.
#   man_page_check.sh PAGE [QUILLET]
set -euo pipefail
page=$1
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "$warnings"
  exit 1
fi
[ $# -ge 2 ] || exit 0
for option in $("$2" --help | grep -o -- '--[a-z-]*' | sort -u); do
  # In the page's source a dash is written \-.
  if ! grep -qF -- "${option//-/\\-}" "$page"; then
    echo "the manual page does not name $option"
    exit 1
  fi
done
