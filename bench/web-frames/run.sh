#!/usr/bin/env bash
# A page with five cross-origin child frames, loaded in the app's web view
# (extension, main-frame gate, sender guard, intents) and in a plain WebKitGTK
# view of a web context of its own, both in one process, one load of each in
# turn (bench_web_frames.cpp says what each side does). Prints the medians and
# the median of the per-round ratios, which both sides' share of the machine's
# load cancels out of; FAILED, and no ratio, when a round's load failed or a
# view did not run all five frames.
set -euo pipefail
program="$BUILD_DIR/bench/bench_web_frames"
if ! "$program" "${BENCH_LOADS:-100}" > "$BENCH_TMP/loads" 2> "$BENCH_TMP/errors"; then
  echo "web-frames: page with 5 cross-origin frames: FAILED (the benchmark program ended with an error: $(tail -n 1 "$BENCH_TMP/errors"))"
  exit 1
fi
python3 - "$BENCH_TMP/loads" <<'PY'
import statistics, sys
lines = [line.split() for line in open(sys.argv[1]) if line.strip()]
rounds = [(float(o), float(p), int(a), int(b)) for o, p, a, b in lines]
# A round counts when both loads finished and both pages heard from all five frames.
done = [(o, p) for o, p, a, b in rounds if o >= 0 and p >= 0 and a == 5 and b == 5]
short = len(rounds) - len(done)
if not done or short:
    print(f"web-frames: page with 5 cross-origin frames: FAILED ({short} of {len(rounds)} rounds without both "
          f"loads finished and all 5 frames run in both views)")
    sys.exit(0)
o = statistics.median(o for o, _ in done)
p = statistics.median(p for _, p in done)
ratio = statistics.median(o / p for o, p in done)
verdict = "OK" if ratio <= 1.1 else "OVER"
print(f"web-frames: rounds measured: {len(done)}, each with all 5 frames run in both views; "
      f"ratio of the medians {o / p:.2f}")
print(f"web-frames: page with 5 cross-origin frames, median load: ours {o:.1f} ms, "
      f"plain WebKitGTK view {p:.1f} ms, ratio {ratio:.2f} (at most 1.1) {verdict}")
PY
