# shellcheck shell=bash
# Sourced by the desktop benchmarks' inside.sh (bench/sway, bench/gnome,
# bench/kde), run inside their desktop's session: what they measure alike.
# Needs orvanes (the program), py (python3) and walker (pyatspi_observe.py)
# set before it is sourced.
tmp="$(mktemp -d)"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"' EXIT
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
now() { date +%s.%N; }
printf '%s' '{"operation":"observe","app":"velmiro-test"}' >"$tmp/app.json"
printf '%s' '{"operation":"observe"}' >"$tmp/display.json"

# test_app_elements: once the test app (started by the caller) answers with
# its elements (a bounded wait), how many it answers with.
test_app_elements() {
  for _ in $(seq 1 200); do
    "$orvanes" <"$tmp/app.json" | grep -q '"index":100' && break
    sleep 0.05
  done
  echo $(($("$orvanes" <"$tmp/app.json" | grep -o '"index":' | wc -l) / 2))
}

# timed_median WHAT REQUEST: the median of five runs of orvanes on the
# request, in ms; the last answer in $tmp/out.json. Exits when a run does not
# succeed, saying WHAT failed.
timed_median() {
  for _ in 1 2 3 4 5; do
    t0=$(now); "$orvanes" <"$2" >"$tmp/out.json"; t1=$(now)
    grep -q '"success":true' "$tmp/out.json" || { echo "$1 failed: $(head -c 300 "$tmp/out.json")" >&2; exit 1; }
    awk "BEGIN {print ($t1 - $t0) * 1000}"
  done | median
}

# app_observe_against_walk NAME TESTPID [BOUND]: the app observation of the
# test app against a pyatspi walk doing the same work, their ratio, and
# against BOUND when given (OK or OVER); FAILED, and the benchmark ends,
# when the two did not read as many elements.
app_observe_against_walk() {
  local name=$1 testpid=$2 bound=${3:-}
  local ours walk ours_found walk_found ratio
  ours=$(timed_median observe "$tmp/app.json")
  walk=$(for _ in 1 2 3 4 5; do "$py" "$walker" "$testpid" | head -1 | cut -d' ' -f1; done | median)
  # The walk must have read what ours did: as many elements (it stops at 150, as ours).
  ours_found=$("$py" -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["result"]["elements"]))' "$tmp/out.json")
  walk_found=$("$py" "$walker" "$testpid" | head -1 | cut -d' ' -f2)
  if [ "$ours_found" != "$walk_found" ]; then
    echo "$name: app observe of the test app: FAILED (not the same work: ours read $ours_found elements, the walk $walk_found)"
    exit 0
  fi
  walk=$(awk "BEGIN {print $walk * 1000}")
  ratio=$("$py" -c "print(f'{$ours / $walk:.2f}')")
  if [ -z "$bound" ]; then
    printf '%s: app observe of the test app: ours %.1f ms, same-work pyatspi walk %.1f ms, ratio %s\n' \
      "$name" "$ours" "$walk" "$ratio"
    return 0
  fi
  local verdict
  verdict=$("$py" -c "print('OK' if $ours <= $bound * $walk else 'OVER')")
  printf '%s: app observe of the test app: ours %.1f ms, same-work pyatspi walk %.1f ms, ratio %s (at most %s) %s\n' \
    "$name" "$ours" "$walk" "$ratio" "$bound" "$verdict"
}
