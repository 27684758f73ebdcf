#!/usr/bin/env bash
# Inside the GNOME session of run.sh.
set -euo pipefail
root="$1"
runs="$2"
orvanes="$VELMIRO_GNOME_ORVANES"
py=/usr/bin/python3
walker="$root/bench/observe/pyatspi_observe.py"
# shellcheck source=bench/lib/desktop-inside.sh
source "$root/bench/lib/desktop-inside.sh"

"$py" "$root/bench/gnome/consent.py" || { echo "gnome: the screen-cast token could not be made" >&2; exit 1; }
"$VELMIRO_GNOME_TEST_APP" >/dev/null 2>&1 & pids+=($!)
testpid=$!
echo "gnome: test app: $(test_app_elements) elements"

read -r ours tool < <("$py" "$root/bench/timing.py" "$runs" "$tmp/display.json" "$orvanes" -- \
  "$py" "$root/bench/gnome/consent.py" --screenshot)
[ "$ours" = FAILED ] && { echo "gnome: display observe: FAILED ($tool)"; exit 0; }
ratio=$("$py" -c "print(f'{$ours / $tool:.2f}')")
verdict=$("$py" -c "print('OK' if $ours <= $tool else 'OVER')")
echo "gnome: display observe 1920x1080 to a 1600x900 JPEG: ours $ours ms, portal Screenshot (PNG) $tool ms, ratio $ratio (at most 1) $verdict"

app_observe_against_walk gnome "$testpid" 0.15

"$orvanes" <"$tmp/app.json" >"$tmp/observation.json"
"$py" - "$tmp/observation.json" "$tmp/click.json" <<'PY'
import json, sys
o = json.load(open(sys.argv[1]))["result"]
button = next(e["index"] for e in o["elements"] if e.get("role") == "Button" and e.get("enabled", True))
expected = {k: o[k] for k in ("window_id", "bounds", "width", "height", "element_identities")}
expected.update(pid=o["app"]["pid"], mode="app")
json.dump({"operation": "click", "app": o["app"]["name"], "element": button, "expected": expected}, open(sys.argv[2], "w"))
PY
click=$(timed_median click "$tmp/click.json")
printf 'gnome: click by element index in the test app: ours %.1f ms\n' "$click"
