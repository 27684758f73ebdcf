#!/usr/bin/env bash
# Inside the KDE session of run.sh.
set -euo pipefail
root="$1"
build="$2"
runs="$3"
orvanes="$VELMIRO_KDE_ORVANES"
floor="$build/bench/bench_kde_floor"
py=/usr/bin/python3
walker="$root/bench/observe/pyatspi_observe.py"
# shellcheck source=bench/lib/desktop-inside.sh
source "$root/bench/lib/desktop-inside.sh"

# Both programs declared to KWin, each by a desktop file naming it.
apps="$HOME/.local/share/applications"
mkdir -p "$apps"
for program in "$orvanes" "$floor"; do
  printf '[Desktop Entry]\nType=Application\nName=%s\nExec=%s\nNoDisplay=true\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n' \
    "$(basename "$program")" "$(readlink -f "$program")" >"$apps/bench-$(basename "$program").desktop"
done
kbuildsycoca5 >/dev/null 2>&1
for _ in $(seq 1 100); do
  "$floor" >/dev/null 2>&1 && "$orvanes" <"$tmp/display.json" | grep -q '"success":true' && break
  sleep 0.05
done
"$floor" >/dev/null || { echo "kde: the floor's capture failed" >&2; exit 1; }
"$orvanes" <"$tmp/display.json" | grep -q '"success":true' || { echo "kde: orvanes' display observe failed" >&2; exit 1; }

"$VELMIRO_KDE_TEST_APP" >/dev/null 2>&1 & pids+=($!)
testpid=$!
echo "kde: test app: $(test_app_elements) elements"

read -r ours tool < <("$py" "$root/bench/timing.py" "$runs" "$tmp/display.json" "$orvanes" -- "$floor")
[ "$ours" = FAILED ] && { echo "kde: display observe: FAILED ($tool)"; exit 0; }
ratio=$("$py" -c "print(f'{$ours / $tool:.2f}')")
echo "kde: display observe 1920x1080 to a 1600x900 JPEG: ours $ours ms, bare ScreenShot2 + TurboJPEG $tool ms, ratio $ratio"

app_observe_against_walk kde "$testpid"
