#!/usr/bin/env python3
"""Prints, as JSON, the accessibility tree of the app of a process as another
assistive technology reads it (pyatspi): a list of [depth, role, name, text]
in pre-order, text being the element's text where it has the interface.

    atspi_tree.py PID
"""
import json
import sys

import pyatspi


def walk(node, depth, out):
    try:
        text = node.queryText().getText(0, -1)
    except (NotImplementedError, Exception):
        text = None
    out.append([depth, node.getRoleName(), node.name, text])
    for child in node:
        if child is not None:
            walk(child, depth + 1, out)


def main():
    pid = int(sys.argv[1])
    out = []
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            walk(app, 0, out)
    print(json.dumps(out))


if __name__ == "__main__":
    main()
