#!/usr/bin/env bash
# Installs what is missing, builds Quillet with AddressSanitizer and UndefinedBehaviorSanitizer,
# starts the private test servers, runs the whole test suite and then the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh --tests

build=${QUILLET_TEST_BUILD:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE=ON -DQUILLET_BENCH=ON \
  -DCMAKE_INSTALL_PREFIX=/usr -DQUILLET_MAINTAINER="Quillet test build <quillet-test@example.org>" >/dev/null
cmake --build "$build" -j "$(nproc)"

# Private test servers (started when their scripts exist); always stopped on exit.
cleanup() { [ -x scripts/test-servers.sh ] && bash scripts/test-servers.sh stop || true; }
trap cleanup EXIT
if [ -f scripts/test-servers.sh ]; then
  eval "$(bash scripts/test-servers.sh start)"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# Every fuzz target replays its regression inputs and then fuzzes for a while
# (QUILLET_FUZZ_SECONDS each, 30 by default; 0 skips fuzzing).
fuzz_seconds=${QUILLET_FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" != "0" ]; then
  bash scripts/fuzz.sh "$fuzz_seconds"
fi
