#!/usr/bin/env bash
# Inside the GNOME session of run.sh.
set -euo pipefail
root="$1"
runs="$2"
orvanes="$VELMIRO_GNOME_ORVANES"
py=/usr/bin/python3
tmp="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"; }
trap cleanup EXIT
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
now() { date +%s.%N; }

"$py" "$root/bench/gnome/consent.py" || { echo "gnome: the screen-cast token could not be made" >&2; exit 1; }
"$VELMIRO_GNOME_TEST_APP" >/dev/null 2>&1 & pids+=($!)
testpid=$!
printf '%s' '{"operation":"observe","app":"velmiro-test"}' >"$tmp/app.json"
printf '%s' '{"operation":"observe"}' >"$tmp/display.json"
for _ in $(seq 1 200); do
  "$orvanes" <"$tmp/app.json" | grep -q '"index":100' && break
  sleep 0.05
done
elements=$("$orvanes" <"$tmp/app.json" | grep -o '"index":' | wc -l)
echo "gnome: test app: $((elements / 2)) elements"

read -r ours tool < <("$py" "$root/bench/timing.py" "$runs" "$tmp/display.json" "$orvanes" -- \
  "$py" "$root/bench/gnome/consent.py" --screenshot)
[ "$ours" = FAILED ] && { echo "gnome: display observe: FAILED ($tool)"; exit 0; }
ratio=$("$py" -c "print(f'{$ours / $tool:.2f}')")
verdict=$("$py" -c "print('OK' if $ours <= $tool else 'OVER')")
echo "gnome: display observe 1920x1080 to a 1600x900 JPEG: ours $ours ms, portal Screenshot (PNG) $tool ms, ratio $ratio (at most 1) $verdict"

ours=$(for _ in 1 2 3 4 5; do
  t0=$(now); "$orvanes" <"$tmp/app.json" >"$tmp/out.json"; t1=$(now)
  grep -q '"success":true' "$tmp/out.json" || { echo "observe failed: $(head -c 300 "$tmp/out.json")" >&2; exit 1; }
  awk "BEGIN {print ($t1 - $t0) * 1000}"
done | median)
walk=$(for _ in 1 2 3 4 5; do "$py" "$root/bench/observe/pyatspi_observe.py" "$testpid" | head -1 | cut -d' ' -f1; done | median)
# The walk must have read what ours did: as many elements (it stops at 150, as ours).
ours_found=$("$py" -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["result"]["elements"]))' "$tmp/out.json")
walk_found=$("$py" "$root/bench/observe/pyatspi_observe.py" "$testpid" | head -1 | cut -d' ' -f2)
if [ "$ours_found" != "$walk_found" ]; then
  echo "gnome: app observe of the test app: FAILED (not the same work: ours read $ours_found elements, the walk $walk_found)"
  exit 0
fi
walk=$(awk "BEGIN {print $walk * 1000}")
ratio=$("$py" -c "print(f'{$ours / $walk:.2f}')")
verdict=$("$py" -c "print('OK' if $ours <= 0.15 * $walk else 'OVER')")
printf 'gnome: app observe of the test app: ours %.1f ms, same-work pyatspi walk %.1f ms, ratio %s (at most 0.15) %s\n' \
  "$ours" "$walk" "$ratio" "$verdict"

"$orvanes" <"$tmp/app.json" >"$tmp/observation.json"
"$py" - "$tmp/observation.json" "$tmp/click.json" <<'PY'
import json, sys
o = json.load(open(sys.argv[1]))["result"]
button = next(e["index"] for e in o["elements"] if e.get("role") == "Button" and e.get("enabled", True))
expected = {k: o[k] for k in ("window_id", "bounds", "width", "height", "element_identities")}
expected.update(pid=o["app"]["pid"], mode="app")
json.dump({"operation": "click", "app": o["app"]["name"], "element": button, "expected": expected}, open(sys.argv[2], "w"))
PY
click=$(for _ in 1 2 3 4 5; do
  t0=$(now); "$orvanes" <"$tmp/click.json" >"$tmp/out.json"; t1=$(now)
  grep -q '"success":true' "$tmp/out.json" || { echo "click failed: $(head -c 300 "$tmp/out.json")" >&2; exit 1; }
  awk "BEGIN {print ($t1 - $t0) * 1000}"
done | median)
printf 'gnome: click by element index in the test app: ours %.1f ms\n' "$click"
