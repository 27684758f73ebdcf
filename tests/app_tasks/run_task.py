#!/usr/bin/env python3
"""Runs agent tasks on the X11 test desktop as a test: each must be done and
leave the person's pointer, active window and stacking order as they were.

    ORVANES=path/to/orvanes run_task.py NAME...

Exits 0 when every task passed, 1 when one did not, 77 (a skip) when there is
no desktop or an app is not installed. Prints each call and answer that
stopped a task.
"""
import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agent  # noqa: E402
import tasks  # noqa: E402

SKIP = 77


def main():
    if not os.environ.get("DISPLAY"):
        print("skipped: no desktop")
        return SKIP
    chosen = [t for t in tasks.TASKS if t.name in sys.argv[1:]]
    unknown = set(sys.argv[1:]) - {t.name for t in chosen}
    if unknown or not chosen:
        print("unknown tasks: %s (known: %s)" % (" ".join(sorted(unknown)), " ".join(t.name for t in tasks.TASKS)))
        return 2
    scratch = tempfile.mkdtemp(prefix="velmiro-task-")
    desktop = agent.Desktop(scratch)
    failed = skipped = 0
    try:
        desktop.start_person()
        for entry in chosen:
            try:
                task, before, after = agent.run(desktop, entry.app, entry.what, entry.steps)
            except agent.Missing as missing:
                print("%s: skipped: %s is not installed" % (entry.name, missing))
                skipped += 1
                continue
            finally:
                desktop.stop_apps()
            print("%s: %s%s; calls: %s" % (entry.name, "done" if task.done else "NOT DONE",
                                          " (%s)" % task.note if task.note else "",
                                          ", ".join("%s %.0f ms" % c for c in zip(task.calls, task.times))))
            if not task.done:
                print("%s: stopped by: %s" % (entry.name, task.stopped_by))
                failed += 1
            if before is not None:
                for what, same in agent.kept(before, after).items():
                    if not same:
                        print("%s: the person's %s changed: %s -> %s" % (entry.name, what, before[what], after[what]))
                        failed += 1
    finally:
        desktop.stop_all()
        shutil.rmtree(scratch, ignore_errors=True)
    if failed:
        return 1
    return SKIP if skipped == len(chosen) else 0


if __name__ == "__main__":
    sys.exit(main())
