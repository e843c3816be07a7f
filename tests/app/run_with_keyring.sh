#!/usr/bin/env bash
# Runs a test program inside a private D-Bus session whose GNOME keyring is unlocked with a
# known password. Everything lives in a throw-away home folder, so the user's own keyring and
# settings are never touched. Usage: run_with_keyring.sh PROGRAM [ARGS...]
set -euo pipefail

home=$(mktemp -d "${TMPDIR:-/tmp}/quillet-keyring.XXXXXX")
trap 'rm -rf "$home"' EXIT
export HOME=$home
export XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache
export XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QUILLET_TEST_KEYRING_PASSWORD=quillet-test-keyring
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

# The daemon reads the unlock password from standard input and creates the login keyring,
# which becomes the default collection. It ends with the session bus.
dbus-run-session -- bash -c '
  printf %s "$QUILLET_TEST_KEYRING_PASSWORD" |
    gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' quillet-keyring "$@"
