#!/usr/bin/env bash
# Builds the libFuzzer harnesses under fuzz/ with clang 14 and AddressSanitizer
# (in build-fuzz/) and runs each for SECONDS (default 60), all at once, each on
# its own corpus under build-fuzz/corpus/<harness>. Never run in CI.
#
#   bash scripts/fuzz.sh [SECONDS] [HARNESS...]
#
# Prints, per harness, its executions, executions per second, coverage (libFuzzer's
# "cov" edges and "ft" features), corpus size and whether it crashed; a crash
# leaves its input as build-fuzz/crash-<harness>-* and makes the exit status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"
JOBS="${JOBS:-6}"

# clang 14 and its sanitizer runtimes come with the project's packages.
bash scripts/install-deps.sh

# AddressSanitizer alone: with UndefinedBehaviorSanitizer too, clang 14's
# fuzzer instrumentation fails on the project's coroutines.
flags="-fsanitize=address,fuzzer-no-link -fno-omit-frame-pointer -g -O1"
VELMIRO_NO_WERROR=1 cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DVELMIRO_FUZZ=ON >/dev/null
VELMIRO_NO_WERROR=1 cmake --build "$BUILD_DIR" -j "$JOBS" --target velmiro_fuzzers

harnesses=("$@")
if [ ${#harnesses[@]} = 0 ]; then
  for f in "$BUILD_DIR"/fuzz/fuzz_*; do [ -x "$f" ] && harnesses+=("$(basename "$f")"); done
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
pids=()
for h in "${harnesses[@]}"; do
  corpus="$BUILD_DIR/corpus/$h"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/${h#fuzz_}"
  [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  "$BUILD_DIR/fuzz/$h" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$BUILD_DIR/crash-$h-" "$corpus" >"$BUILD_DIR/$h.log" 2>&1 &
  pids+=("$!")
done
status=0
for i in "${!harnesses[@]}"; do
  wait "${pids[$i]}" || status=1
done
printf '%-24s %12s %10s %8s %8s %8s  %s\n' harness executions exec/s cov ft corpus result
for h in "${harnesses[@]}"; do
  log="$BUILD_DIR/$h.log"
  execs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')"
  speed="$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')"
  last="$(grep -E '#[0-9]+.*cov: ' "$log" | tail -1)"
  cov="$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$last")"
  ft="$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$last")"
  corpus="$(ls "$BUILD_DIR/corpus/$h" | wc -l)"
  result=ok
  grep -qE 'ERROR: (AddressSanitizer|libFuzzer)|deadly signal' "$log" && result="CRASH (see $log)"
  printf '%-24s %12s %10s %8s %8s %8s  %s\n' "$h" "${execs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "$corpus" "$result"
done
exit $status
