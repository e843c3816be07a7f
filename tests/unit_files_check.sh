#!/usr/bin/env bash
# The generated systemd units pass systemd-analyze verify (skipped, exit 77, without it).
#   unit_files_check.sh BUILD_APP_DIR INSTALLED_PROGRAM BUILT_PROGRAM
set -euo pipefail
command -v systemd-analyze >/dev/null || exit 77
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/system" "$dir/user" "$dir/runtime"
chmod 700 "$dir/runtime"
# verify wants the program to exist: the built one stands in for the installed one.
for kind in system user; do
  sed "s|$2 |$3 |" "$1/$kind/quillet.service" >"$dir/$kind/quillet.service"
done
sed "s|$2 |$3 |" "$1/system/quillet@.service" >"$dir/system/quillet@.service"
# A template is verified through an instance of it.
ln -s quillet@.service "$dir/system/quillet@club.service"
systemd-analyze verify --man=no "$dir/system/quillet.service" "$dir/system/quillet@club.service"
XDG_RUNTIME_DIR="$dir/runtime" systemd-analyze --user verify --man=no "$dir/user/quillet.service"
