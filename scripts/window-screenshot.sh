#!/usr/bin/env bash
# Takes the README's screenshot (docs/window.png) from the real program under Xvfb, after a
# real cycle against the private Dovecot (TLS) that fetched three messages, two with flights.
# With "flights", docs/flights.png instead: the Flights tab after a cycle that fetched public
# sample flights (from ../shared/igc-samples beside the source tree, one sent twice), with a
# barogram drawn.
#   eval "$(bash scripts/test-servers.sh start)"; bash scripts/window-screenshot.sh [BUILD_DIR] [flights]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quillet=${1:-$root/build}/app/quillet
shot=${2:-window}
samples=$root/../shared/igc-samples
: "${QUILLET_POP3S_PORT:?start the test servers first: eval \"\$(bash scripts/test-servers.sh start)\"}"
if [ -z "${QUILLET_SHOT_IN_XVFB:-}" ]; then
  QUILLET_SHOT_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/quillet-shot.XXXXXX")
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
export HOME=$dir XDG_CONFIG_HOME=$dir/.config XDG_DATA_HOME=$dir/.local/share
export XDG_RUNTIME_DIR=$dir/run QT_QPA_PLATFORM=xcb
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Three messages, delivered the Maildir way and owned as the server's own mail is.
maildir=$QUILLET_POP3_MAILDIR
owner=$(stat -c %u:%g "$maildir")
rm -f "$maildir"/new/* "$maildir"/cur/*
message() { # NUMBER SENDER SUBJECT [FILE [CONTENT_FILE]]
  local text="From: $2\r\nSubject: $3\r\nDate: Tue, 15 Dec 2026 12:5$1:03 +0000\r\n"
  text+="MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
  text+="--b\r\nContent-Type: text/plain\r\n\r\nToday's flight.\r\n"
  [ -n "${4:-}" ] && text+="--b\r\nContent-Type: application/octet-stream; name=\"$4\"\r\nContent-Transfer-Encoding: base64\r\n\r\n$(if [ -n "${5:-}" ]; then base64 -w 76 "$5"; else printf 'AFLX001\r\nB1255034700000N00800000EA0100001000\r\nLXXX %s\r\n' "$4" | base64 -w 76; fi)\r\n"
  text+="--b--\r\n"
  printf '%b' "$text" >"$maildir/tmp/shot$1"
  chown "$owner" "$maildir/tmp/shot$1"
  mv "$maildir/tmp/shot$1" "$maildir/new/shot$1"
}
if [ "$shot" = flights ]; then
  message 1 'Florian Graf <florian@club.example>' 'ASW 19' 1G_77fv6m71.igc "$samples/1G_77fv6m71.igc"
  message 2 'Sebastien Celles <seb@club.example>' 'F19' Kz9PYR1v.igc "$samples/Kz9PYR1v.igc"
  message 3 'Florian Graf <florian@club.example>' 'again' 1G_77fv6m71.igc "$samples/1G_77fv6m71.igc"
else
  message 1 'Anna Flieger <anna@club.example>' 'flight 1' 65EXXX51.IGC
  message 2 'Ben Segler <ben@club.example>' 'flight 2' 65FXXX52.IGC
  message 3 'Carla Soar <carla@club.example>' 'weather'
fi

settings=$dir/quillet.INI
printf '[SERVER]\nHOST=localhost\nUSER=%s\nPWD=%s\nPORT=%s\nSECURITY=tls\n[OPTIONS]\nATTACHMENTS=%s\nPOLLINTERVAL=300\n[WINDOW]\nLEFT=0\nTOP=0\nWIDTH=%s\nHEIGHT=%s\n' \
  "$QUILLET_POP3_USER" "$QUILLET_POP3_PASSWORD" "$QUILLET_POP3S_PORT" "$dir/Flights" \
  "$([ "$shot" = flights ] && echo 960 || echo 560)" "$([ "$shot" = flights ] && echo 640 || echo 560)" >"$settings"
chmod 600 "$settings"
folder=$dir/Flights

"$quillet" --settings "$settings" &
pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quillet$' | head -1)
xdotool windowfocus --sync "$window"
sleep 0.5
xdotool key --clearmodifiers alt+s
for _ in $(seq 200); do
  grep -qs '^.*: DONE' "$folder/quillet.LOG" && break
  sleep 0.1
done
sleep 1.5
if [ "$shot" = flights ]; then
  # The Flights tab (Alt+F), the table (from the date filter, Alt+D), the oldest flight.
  xdotool key --clearmodifiers alt+f
  sleep 0.5
  xdotool key --clearmodifiers alt+d Tab End
  sleep 1
fi
import -window "$window" "$root/docs/$shot.png"
echo "window-screenshot: docs/$shot.png written" >&2
