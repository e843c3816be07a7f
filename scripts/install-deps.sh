#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking Quillet needs.
# Idempotent: packages already present are skipped, and the package index is refreshed
# only when something is missing.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake pkg-config ninja-build
  # libraries
  libssl-dev libicu-dev qt6-base-dev libsecret-1-dev
  # tests, benchmarks, fuzzing
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # test peers: a real POP3 server, a session bus and a credential store
  dovecot-core dovecot-pop3d openssl dbus dbus-x11 gnome-keyring
  # system-call traces in the end-to-end tests
  strace
  # the power-cut test: an ext4 image on a loop device, checked after the cut
  e2fsprogs
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
