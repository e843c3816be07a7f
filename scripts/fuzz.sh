#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*_fuzz.cpp) with clang into build-fuzz and runs each for
# SECONDS: first every stored regression input and seed must run clean, then the target
# fuzzes from its seeds. Any crash, hang, sanitizer report or leak makes the script fail;
# the input that caused it is kept in build-fuzz/fuzz-findings/.
#
#   scripts/fuzz.sh 30
#
# Targets run side by side, QUILLET_FUZZ_JOBS at a time (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: scripts/fuzz.sh SECONDS}
build=${QUILLET_FUZZ_BUILD:-build-fuzz}
jobs=${QUILLET_FUZZ_JOBS:-$(nproc)}

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLET_FUZZ=ON -DQUILLET_TESTS=OFF -DQUILLET_APP=OFF -DQUILLET_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

# Leaks are findings; undefined behaviour must stop the run rather than scroll past.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
common=(-timeout=10 -rss_limit_mb=2048)

targets=()
for src in fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  targets+=("${name%_fuzz}")
done

findings=$build/fuzz-findings
logs=$build/fuzz-logs
mkdir -p "$findings" "$logs"

# Replays the stored inputs of one target; each must run clean.
replay() {
  local target=$1 bin=$build/fuzz/${1}_fuzz
  local inputs=()
  for dir in "fuzz/regressions/$target" "fuzz/corpus/$target"; do
    [ -d "$dir" ] || continue
    while IFS= read -r -d '' f; do inputs+=("$f"); done \
      < <(find "$dir" -type f ! -name '.*' -print0 | sort -z)
  done
  [ ${#inputs[@]} -eq 0 ] && return 0
  "$bin" "${common[@]}" -artifact_prefix="$findings/$target-" "${inputs[@]}" \
    >"$logs/$target.replay.log" 2>&1
}

# Fuzzes one target for the given time. New inputs go to the build folder's own corpus, so
# the committed seeds stay as they are.
fuzz() {
  local target=$1 bin=$build/fuzz/${1}_fuzz work=$build/fuzz-corpus/$1
  mkdir -p "$work"
  local dirs=("$work")
  for dir in "fuzz/corpus/$target" "fuzz/regressions/$target"; do
    [ -d "$dir" ] && dirs+=("$dir")
  done
  # The outer limit catches a target that stops answering altogether.
  timeout $((seconds + 120)) "$bin" "${common[@]}" -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix="$findings/$target-" "${dirs[@]}" \
    >"$logs/$target.log" 2>&1
}

failed=()
report() {
  local target=$1 rc=$2 log=$3
  if [ "$rc" -ne 0 ]; then
    failed+=("$target")
    echo "fuzz: $target FAILED (exit $rc); last lines of $log:" >&2
    tail -n 40 "$log" >&2
  else
    echo "fuzz: $target $(grep -m1 -o 'Done [0-9]* runs.*' "$log" || echo ok)"
  fi
}

for target in "${targets[@]}"; do
  rc=0
  replay "$target" || rc=$?
  [ "$rc" -ne 0 ] && report "$target" "$rc" "$logs/$target.replay.log"
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: stored inputs fail for: ${failed[*]}" >&2
  exit 1
fi

# Runs the targets in batches of $jobs and collects their exit codes.
pending=("${targets[@]}")
while [ ${#pending[@]} -gt 0 ]; do
  batch=("${pending[@]:0:$jobs}")
  pending=("${pending[@]:$jobs}")
  pids=()
  for target in "${batch[@]}"; do
    fuzz "$target" &
    pids+=($!)
  done
  for i in "${!batch[@]}"; do
    rc=0
    wait "${pids[$i]}" || rc=$?
    report "${batch[$i]}" "$rc" "$logs/${batch[$i]}.log"
  done
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: findings in: ${failed[*]} (inputs in $findings)" >&2
  exit 1
fi
echo "fuzz: all targets clean"
