#!/usr/bin/env bash
# Runs every benchmark under bench/ (each bench/*/run.sh and bench/*.sh, see
# bench/README.md) inside one private desktop, and prints their figures and
# ratios, then a summary. Arguments filter the benchmarks by name. Never run in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
if [ "${VELMIRO_IN_DESKTOP:-}" != 1 ]; then
  bash scripts/install-deps.sh
  BUILD_DIR="${BUILD_DIR:-build}" JOBS="${JOBS:-6}" bash scripts/build.sh
  exec bash scripts/with-desktop.sh bash "$root/scripts/bench.sh" "$@"
fi
export VELMIRO_ROOT="$root"
export BUILD_DIR="$(cd "${BUILD_DIR:-build}" && pwd)"
export VELMIRO_APP="$BUILD_DIR/bundle/Velmiro.app"
# The bundle tree is not installed: its runs answer the install offer ahead.
export VELMIRO_OPEN_WITHOUT_INSTALLING=1
benches=()
for script in bench/*/run.sh bench/*.sh; do
  [ -f "$script" ] || continue
  name="$(basename "$(dirname "$script")")"
  [ "$name" = bench ] && name="$(basename "$script" .sh)"
  if [ $# -gt 0 ]; then
    keep=0
    for want in "$@"; do [[ "$name" == *"$want"* ]] && keep=1; done
    [ "$keep" = 1 ] || continue
  fi
  benches+=("$name=$script")
done
summary="$(mktemp)"
failed=()
for entry in "${benches[@]}"; do
  name="${entry%%=*}"
  script="${entry#*=}"
  echo "== $name ($script)"
  export BENCH_TMP="$(mktemp -d "/tmp/velmiro-bench-$name-XXXXXX")"
  set +e
  bash "$script" 2>&1 | tee -a "$summary"
  status="${PIPESTATUS[0]}"
  set -e
  [ "$status" = 0 ] || failed+=("$name (exit $status)")
  rm -rf "$BENCH_TMP"
done
echo
echo "== summary"
grep -E ': ours .*, ratio ' "$summary" || echo "(no ratio lines)"
if [ ${#failed[@]} -gt 0 ]; then
  echo "did not run: ${failed[*]}"
fi
rm -f "$summary"
