#!/usr/bin/env bash
# Installs the Debian packages Quillet needs: those for building and running it, and with
# --tests also those for its tests, benchmarks and fuzzing (a POP3 server among them).
# Idempotent: packages already present are skipped, and the package index is refreshed
# only when something is missing.
#
#   bash scripts/install-deps.sh           # build and run (scripts/run.sh)
#   bash scripts/install-deps.sh --tests   # build, run and test (scripts/test.sh)
set -euo pipefail

RUN_PACKAGES=(
  # build
  build-essential cmake pkg-config ninja-build
  # libraries
  libssl-dev libicu-dev qt6-base-dev libsecret-1-dev
  # OAuth 2.0 sign-in: HTTPS requests and their JSON replies
  libcurl4-openssl-dev nlohmann-json3-dev
  # the IGC files inside a zipped flight
  libzip-dev
)
TEST_PACKAGES=(
  # tests, benchmarks, fuzzing
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # test peers: a real POP3 server, a session bus, a credential store and the OAuth 2.0
  # identity provider (tests/support/identity_provider.py)
  dovecot-core dovecot-pop3d openssl dbus dbus-x11 gnome-keyring python3
  # the SMTP sink that takes the receipts (tests/support/smtp_sink.py)
  python3-aiosmtpd
  # system-call traces in the end-to-end tests; curl, the cycle benchmark's raw fetch
  strace curl
  # the power-cut test: an ext4 image on a loop device, checked after the cut
  e2fsprogs
  # the manual page, the desktop entry, the units and the package are checked as tests
  man-db groff-base desktop-file-utils lintian
  # the window in a real X server: the Start test, and the README's screenshot
  # (xvfb-run needs xauth, which xvfb only recommends)
  xvfb xauth xdotool x11-apps imagemagick
)

case "${1:-}" in
  "") PACKAGES=("${RUN_PACKAGES[@]}") ;;
  --tests) PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *)
    echo "usage: install-deps.sh [--tests]" >&2
    exit 64
    ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The tests start private Dovecot instances of their own; the distribution's server, which
# the package enables at boot, must neither run nor start with the machine.
quiet_distribution_dovecot() {
  dpkg-query -W -f='${Status}' dovecot-core 2>/dev/null | grep -q '^install ok installed$' || return 0
  if command -v systemctl >/dev/null 2>&1; then
    $SUDO systemctl disable --now dovecot.service dovecot.socket >/dev/null 2>&1 ||
      $SUDO systemctl disable dovecot.service dovecot.socket >/dev/null 2>&1 || true
  fi
  if command -v update-rc.d >/dev/null 2>&1; then
    $SUDO update-rc.d dovecot disable >/dev/null 2>&1 || true
  fi
  if command -v invoke-rc.d >/dev/null 2>&1; then
    $SUDO invoke-rc.d dovecot stop >/dev/null 2>&1 || true
  fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
else
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ "${1:-}" = "--tests" ]; then quiet_distribution_dovecot; fi
