#!/usr/bin/env bash
# The Debian package made by cpack passes lintian without errors or warnings, and its units
# start the program that the package installs. Skipped (exit 77) without lintian, or when
# the build is configured for another prefix than /usr (a package for /usr/local would be
# wrong by Debian's rules, and so would its units with a changed prefix), or without a
# maintainer.
#   package_check.sh BUILD_DIR INSTALL_PREFIX
set -euo pipefail
build=$1
prefix=$2
command -v lintian >/dev/null && command -v cpack >/dev/null || exit 77
if [ "$prefix" != /usr ]; then
  echo "configured for $prefix; the package check needs -DCMAKE_INSTALL_PREFIX=/usr"
  exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The maintainer is part of the package and of its change log: no package without one.
if ! grep -q '^QUILLET_MAINTAINER:STRING=.' "$build/CMakeCache.txt"; then
  echo "configured without QUILLET_MAINTAINER; the package check needs one"
  exit 77
fi
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log") || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/*.deb)

report=$(lintian --allow-root "$deb" 2>&1 || true)
echo "$report"
if grep -Eq '^(E|W):' <<<"$report"; then
  echo "lintian found errors or warnings" >&2
  exit 1
fi

# Every unit starts the packaged program, and the package holds the files a user looks for.
listing=$(dpkg-deb -c "$deb")
for unit in system user; do
  exec_start=$(dpkg-deb --fsys-tarfile "$deb" |
    tar -xO "./usr/lib/systemd/$unit/quillet.service" | sed -n 's/^ExecStart=\([^ ]*\).*/\1/p')
  grep -q " \.$exec_start\$" <<<"$listing" || { echo "$unit unit starts $exec_start, not in the package" >&2; exit 1; }
done
grep -q " \./usr/lib/systemd/system/quillet@\.service\$" <<<"$listing" || { echo "package lacks the template unit" >&2; exit 1; }
for f in usr/share/man/man1/quillet.1.gz usr/share/doc/quillet/copyright usr/share/doc/quillet/changelog.gz \
  usr/lib/sysusers.d/quillet.conf usr/share/doc/quillet/examples/quillet.INI; do
  grep -q " \./$f\$" <<<"$listing" || { echo "package lacks $f" >&2; exit 1; }
done
echo "package ok: $(basename "$deb")"
