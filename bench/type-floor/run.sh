#!/usr/bin/env bash
# "type" against its floor: bench/type's runs (200 characters into Mousepad by
# events, into the test app by its text interface and into a focused xterm by
# keys, against a delivering
# `xdotool type --delay 0`, every run's text read back), with orvanes' fixed
# pauses taken off its figure as each run took them (its waits logged by the
# preloaded pause_log.c): 0.1 s after the operation, and by events 0.01 s after
# each chunk of at most 20 characters (about 0.2 s in all for 200 characters).
# What is left is the typing's own cost. Goals: at most 2 by events, 1.5 by
# the text interface.
set -euo pipefail
BENCH_NAME=type-floor BENCH_LESS_PAUSES=1 exec bash "$VELMIRO_ROOT/bench/type/run.sh"
