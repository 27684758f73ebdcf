#!/usr/bin/env bash
# Inside the KDE session of run.sh.
set -euo pipefail
root="$1"
build="$2"
runs="$3"
orvanes="$VELMIRO_KDE_ORVANES"
floor="$build/bench/bench_kde_floor"
py=/usr/bin/python3
tmp="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"; }
trap cleanup EXIT
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
now() { date +%s.%N; }

# Both programs declared to KWin, each by a desktop file naming it.
apps="$HOME/.local/share/applications"
mkdir -p "$apps"
for program in "$orvanes" "$floor"; do
  printf '[Desktop Entry]\nType=Application\nName=%s\nExec=%s\nNoDisplay=true\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n' \
    "$(basename "$program")" "$(readlink -f "$program")" >"$apps/bench-$(basename "$program").desktop"
done
kbuildsycoca5 >/dev/null 2>&1
printf '%s' '{"operation":"observe"}' >"$tmp/display.json"
for _ in $(seq 1 100); do
  "$floor" >/dev/null 2>&1 && "$orvanes" <"$tmp/display.json" | grep -q '"success":true' && break
  sleep 0.05
done
"$floor" >/dev/null || { echo "kde: the floor's capture failed" >&2; exit 1; }
"$orvanes" <"$tmp/display.json" | grep -q '"success":true' || { echo "kde: orvanes' display observe failed" >&2; exit 1; }

"$VELMIRO_KDE_TEST_APP" >/dev/null 2>&1 & pids+=($!)
testpid=$!
printf '%s' '{"operation":"observe","app":"velmiro-test"}' >"$tmp/app.json"
for _ in $(seq 1 200); do
  "$orvanes" <"$tmp/app.json" | grep -q '"index":100' && break
  sleep 0.05
done
elements=$("$orvanes" <"$tmp/app.json" | grep -o '"index":' | wc -l)
echo "kde: test app: $((elements / 2)) elements"

read -r ours tool < <("$py" "$root/bench/timing.py" "$runs" "$tmp/display.json" "$orvanes" -- "$floor")
[ "$ours" = FAILED ] && { echo "kde: display observe: FAILED ($tool)"; exit 0; }
ratio=$("$py" -c "print(f'{$ours / $tool:.2f}')")
echo "kde: display observe 1920x1080 to a 1600x900 JPEG: ours $ours ms, bare ScreenShot2 + TurboJPEG $tool ms, ratio $ratio"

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
  echo "kde: app observe of the test app: FAILED (not the same work: ours read $ours_found elements, the walk $walk_found)"
  exit 0
fi
walk=$(awk "BEGIN {print $walk * 1000}")
ratio=$("$py" -c "print(f'{$ours / $walk:.2f}')")
printf 'kde: app observe of the test app: ours %.1f ms, same-work pyatspi walk %.1f ms, ratio %s\n' "$ours" "$walk" "$ratio"
