#!/usr/bin/env bash
# Installs what is missing, builds Quillet (release) and starts it. Arguments go to quillet.
# Unless --settings is given, the settings, the activity log and the flights go where an
# installed copy keeps them (the user's XDG folders), not into the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
if [ ! -x build/app/quillet ]; then
  echo "Quillet's window is not built yet: the libraries are ready in build/."
  echo "Run the test suite with: bash scripts/test.sh"
  exit 0
fi
for arg in "$@"; do
  case $arg in --settings | --settings=* | --help | -h | --version) exec build/app/quillet "$@" ;; esac
done
config=${XDG_CONFIG_HOME:-$HOME/.config}
data=${XDG_DATA_HOME:-$HOME/.local/share}
case $config in /*) ;; *) config=$HOME/.config ;; esac
case $data in /*) ;; *) data=$HOME/.local/share ;; esac
settings=$config/quillet/quillet.INI
if [ ! -e "$settings" ]; then
  # A new file names the folder; everything else starts from the program's defaults.
  install -d -m 700 "$(dirname "$settings")"
  (umask 077 && printf '[OPTIONS]\nATTACHMENTS=%s\n' "$data/quillet/Files" >"$settings")
fi
folder=$(sed -n 's/^[[:space:]]*ATTACHMENTS[[:space:]]*=[[:space:]]*//Ip' "$settings" | head -n 1)
echo "Quillet keeps its settings in $settings"
echo "and the flights and the activity log in ${folder:-the folder the settings name}"
exec build/app/quillet --settings "$settings" "$@"
