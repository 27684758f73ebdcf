#!/usr/bin/env bash
# Inside the GNOME session of run.sh.
set -euo pipefail
root="$1"
runs="$2"
floor="$3"
py=/usr/bin/python3
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$py" "$root/bench/gnome/consent.py" || { echo "gnome-floor: the screen-cast token could not be made" >&2; exit 1; }
printf '%s' '{"operation":"observe"}' >"$tmp/display.json"
what="display observe 1920x1080 to a 1600x900 JPEG against a cast started, its first frame, one encode"
read -r ours tool < <("$py" "$root/bench/timing.py" "$runs" "$tmp/display.json" "$VELMIRO_GNOME_ORVANES" -- \
  "$floor" oneshot "$tmp/floor.jpg")
[ "$ours" = FAILED ] && { echo "gnome-floor: $what: FAILED ($tool)"; exit 0; }
[ -s "$tmp/floor.jpg" ] || { echo "gnome-floor: $what: FAILED (the floor wrote no JPEG)"; exit 0; }
steady=$("$floor" steady 20 "$tmp/steady.jpg") ||
  { echo "gnome-floor: the steady floor failed"; exit 0; }
echo "gnome-floor: $runs runs each (median); floor JPEG $(stat -c %s "$tmp/floor.jpg") bytes; steady floor (a frame held from a running stream + encode) $steady ms; load $(cut -d' ' -f1 /proc/loadavg)"
ratio=$("$py" -c "print(f'{$ours / $tool:.2f}')")
verdict=$("$py" -c "print('OK' if $ours <= 1.3 * $tool else 'OVER')")
echo "gnome-floor: $what: ours $ours ms, floor $tool ms, ratio $ratio (at most 1.3) $verdict"
