#!/usr/bin/env bash
# The real program in a real X server (Xvfb): what the user typed is in the settings file
# as soon as Start is pressed (with the keyboard, through the button's Alt+S), so a program
# killed during its first cycle has lost none of it. There is no keyring, so Start asks where
# the password goes; the answer "Store in settings file" puts it there, the file private.
# A second window on the same settings file brings the first one up and ends with 73; beside
# a run without a window, it says so in a box and ends with 73.
# Skipped (77) without Xvfb or xdotool.
#   window_start_e2e.sh QUILLET
set -euo pipefail
command -v xvfb-run >/dev/null && command -v xdotool >/dev/null || exit 77
quillet=$1
if [ -z "${QUILLET_E2E_IN_XVFB:-}" ]; then
  QUILLET_E2E_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/quillet-window-e2e.XXXXXX")
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "window_start_e2e: $*" >&2
  [ -f "$settings" ] && sed 's/^/  settings: /' "$settings" >&2
  exit 1
}
# A scratch home without a session bus: no keyring, nothing of the user's touched.
export HOME=$dir XDG_CONFIG_HOME=$dir/.config XDG_DATA_HOME=$dir/.local/share
export XDG_RUNTIME_DIR=$dir/run QT_QPA_PLATFORM=xcb
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
mkdir -m 700 "$XDG_RUNTIME_DIR"
settings=$dir/quillet.INI
printf '[SERVER]\nHOST=old.example.org\nUSER=pilot\nPORT=1\nSECURITY=none\n[OPTIONS]\nATTACHMENTS=%s/Files\nPOLLINTERVAL=600\n' \
  "$dir" >"$settings"
chmod 644 "$settings"

"$quillet" --settings "$settings" &
pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quillet$' | head -1)
[ -n "$window" ] || fail "no window"
xdotool windowfocus --sync "$window"
sleep 0.5
# The host field has the focus when the window opens: type over it.
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 20 127.0.0.1
sleep 0.5
xdotool key --clearmodifiers alt+p
xdotool type --delay 20 's3cret pw'
sleep 0.5
grep -qx 'HOST=old.example.org' "$settings" || fail "typing alone changed the file"

# A box of the window's title that is not the main window, in box; empty after 10 s.
find_box() {
  box=
  for _ in $(seq 100); do
    box=$(xdotool search --onlyvisible --name '^Quillet$' | grep -vx "$window" | head -1 || true)
    [ -n "$box" ] && return
    sleep 0.1
  done
}

xdotool key --clearmodifiers alt+s
# The question box: the window of that title that is not the main one.
find_box
[ -n "$box" ] || fail "Start asked nothing about the password"
xdotool windowfocus --sync "$box"
sleep 0.3
xdotool key --clearmodifiers alt+f
log=$dir/Files/quillet.LOG
for _ in $(seq 100); do
  grep -qs 'Execute entry' "$log" && break
  sleep 0.1
done
grep -qs 'Execute entry' "$log" || fail "Start ran no cycle"
kill -0 "$pid" 2>/dev/null || fail "the program ended by itself"

# A second window on the same settings file brings the first one up instead and ends with
# 73, leaving the first one running.
code=0
timeout 20 "$quillet" --settings "$settings" 2>"$dir/second.txt" || code=$?
[ "$code" = 73 ] || fail "the second start ended with $code, not 73"
grep -q "already running with the settings file $settings; its window is brought to the front" \
  "$dir/second.txt" || fail "the second start said: $(cat "$dir/second.txt")"
kill -0 "$pid" 2>/dev/null || fail "the first window ended"
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
pid=

grep -qx 'HOST=127.0.0.1' "$settings" || fail "the typed host was not saved at Start"
grep -qx 'USER=pilot' "$settings" || fail "USER lost"
grep -qx 'POLLINTERVAL=600' "$settings" || fail "POLLINTERVAL lost"
grep -qx 'PWD=s3cret pw' "$settings" || fail "the password is not in the settings file"
[ "$(stat -c %a "$settings")" = 600 ] || fail "the settings file is mode $(stat -c %a "$settings")"

# Held by a Quillet without a window, the settings file gets a box that says so, and 73.
"$quillet" --settings "$settings" --headless >/dev/null 2>&1 &
pid=$!
for _ in $(seq 100); do
  grep -qs 'Execute entry' "$log" && [ "$(grep -c 'Execute entry' "$log")" -ge 2 ] && break
  sleep 0.1
done
"$quillet" --settings "$settings" 2>"$dir/third.txt" &
third=$!
window=
find_box
[ -n "$box" ] || fail "a start beside the headless run showed no box"
xdotool windowfocus --sync "$box"
sleep 0.3
xdotool key --clearmodifiers Return
code=0
wait "$third" || code=$?
[ "$code" = 73 ] || fail "the start beside the headless run ended with $code, not 73"
grep -q "already running with the settings file $settings, without a window" "$dir/third.txt" ||
  fail "the start beside the headless run said: $(cat "$dir/third.txt")"
