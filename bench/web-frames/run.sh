#!/usr/bin/env bash
# A page with five cross-origin child frames, loaded 50 times in the app's web
# view (extension, main-frame gate, sender guard, intents) and 50 times in a
# plain WebKitGTK view, in alternating rounds; compares the medians.
set -euo pipefail
program="$BUILD_DIR/bench/bench_web_frames"
rounds=5
per=$(( ${BENCH_LOADS:-50} / rounds ))
: > "$BENCH_TMP/ours"
: > "$BENCH_TMP/plain"
for _ in $(seq "$rounds"); do
  "$program" ours "$per" >> "$BENCH_TMP/ours" 2>/dev/null
  "$program" plain "$per" >> "$BENCH_TMP/plain" 2>/dev/null
done
python3 - "$BENCH_TMP/ours" "$BENCH_TMP/plain" <<'PY'
import statistics, sys
ours = [float(x) for x in open(sys.argv[1]) if x.strip() and float(x) >= 0]
plain = [float(x) for x in open(sys.argv[2]) if x.strip() and float(x) >= 0]
if not ours or not plain:
    sys.exit("web-frames: no load finished")
o, p = statistics.median(ours), statistics.median(plain)
ratio = o / p
verdict = "OK" if ratio <= 1.1 else "OVER"
print(f"web-frames: loads measured: ours {len(ours)}, plain {len(plain)}")
print(f"web-frames: page with 5 cross-origin frames, median load: ours {o:.1f} ms, "
      f"plain WebKitGTK view {p:.1f} ms, ratio {ratio:.2f} (at most 1.1) {verdict}")
PY
