#!/usr/bin/env python3
"""Times commands side by side: each run is one process, its output thrown away.

    timing.py RUNS INPUT_FILE COMMAND... -- TOOL_COMMAND...

Runs the two alternately (so that a slow moment of the machine hits both) and
prints the median of each in milliseconds on one line: "<ours> <tool>".
A command is run through no shell; INPUT_FILE ("-" for none) is its stdin.
Every run of either must have done its work: exited with status 0, and ours,
when it answers in JSON, answered a success; otherwise the line printed is
"FAILED <why>" and nothing is timed further.
"""
import json
import statistics
import subprocess
import sys
import time


def once(command, input_file):
    stdin = open(input_file, "rb") if input_file != "-" else subprocess.DEVNULL
    start = time.perf_counter()
    done = subprocess.run(command, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    elapsed = time.perf_counter() - start
    if stdin is not subprocess.DEVNULL:
        stdin.close()
    why = None
    if done.returncode != 0:
        why = "%s exited with %d" % (command[0], done.returncode)
    elif done.stdout.lstrip().startswith(b"{"):
        try:
            if json.loads(done.stdout).get("success") is not True:
                why = "%s answered %s" % (command[0], done.stdout[:200].decode(errors="replace"))
        except ValueError:
            why = "%s answered no JSON" % command[0]
    if why:
        print("FAILED " + why)
        sys.exit(0)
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
