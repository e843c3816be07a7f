#!/usr/bin/env bash
# Installs what is missing, builds Quillet (release) and starts it. Arguments go to quillet.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
if [ -x build/app/quillet ]; then
  exec build/app/quillet "$@"
fi
echo "Quillet's window is not built yet: the libraries are ready in build/."
echo "Run the test suite with: bash scripts/test.sh"
