#!/usr/bin/env python3
"""Times commands side by side: each run is one process, its output thrown away.

    timing.py RUNS INPUT_FILE COMMAND... -- TOOL_COMMAND...

Runs the two alternately (so that a slow moment of the machine hits both) and
prints the median of each in milliseconds on one line: "<ours> <tool>".
A command is run through no shell; INPUT_FILE ("-" for none) is its stdin.
"""
import statistics
import subprocess
import sys
import time


def once(command, input_file):
    stdin = open(input_file, "rb") if input_file != "-" else subprocess.DEVNULL
    start = time.perf_counter()
    subprocess.run(command, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    elapsed = time.perf_counter() - start
    if stdin is not subprocess.DEVNULL:
        stdin.close()
    return elapsed * 1000


def main():
    runs = int(sys.argv[1])
    input_file = sys.argv[2]
    rest = sys.argv[3:]
    split = rest.index("--")
    ours, tool = rest[:split], rest[split + 1:]
    once(ours, input_file)
    once(tool, "-")
    a, b = [], []
    for _ in range(runs):
        a.append(once(ours, input_file))
        b.append(once(tool, "-"))
    print(f"{statistics.median(a):.2f} {statistics.median(b):.2f}")


main()
