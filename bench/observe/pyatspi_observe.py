# The work of an app observation done with pyatspi: walk the app's first
# window in pre-order with the caps orvanes numbers elements by (actionable
# roles at least 2x2, depth 59, 6000 nodes, 150 elements), then read what the
# observation tells of each element: its role, name, description, value
# (text or number), whether it is enabled, and its extents. Prints the seconds
# of that work (interpreter start and import left out), the elements found and
# the nodes visited.
import sys
import time

import pyatspi

R = pyatspi
ACTIONABLE = {
    R.ROLE_PUSH_BUTTON, R.ROLE_PUSH_BUTTON_MENU, R.ROLE_TOGGLE_BUTTON, R.ROLE_CHECK_BOX,
    R.ROLE_RADIO_BUTTON, R.ROLE_ENTRY, R.ROLE_TEXT, R.ROLE_PASSWORD_TEXT, R.ROLE_COMBO_BOX,
    R.ROLE_SPIN_BUTTON, R.ROLE_SLIDER, R.ROLE_LINK, R.ROLE_MENU_ITEM, R.ROLE_CHECK_MENU_ITEM,
    R.ROLE_RADIO_MENU_ITEM, R.ROLE_MENU, R.ROLE_TABLE_ROW, R.ROLE_LIST_ITEM, R.ROLE_TABLE_CELL,
    R.ROLE_TREE_ITEM, R.ROLE_PAGE_TAB, R.ROLE_PAGE_TAB_LIST,
}
LIMIT = 150


class Walk:
    def __init__(self):
        self.found = []
        self.visited = 0

    def visit(self, node, level):
        if len(self.found) >= LIMIT or self.visited > 5999 or level > 59:
            return
        self.visited += 1
        role = node.getRole()
        if role in ACTIONABLE and not (role == R.ROLE_MENU and node.parent.getRole() == R.ROLE_MENU_BAR):
            try:
                extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                if extents.width >= 2 and extents.height >= 2:
                    self.found.append(node)
            except NotImplementedError:
                pass
        for child in node:
            if child is not None:
                self.visit(child, level + 1)


def describe(node):
    out = [node.getRole(), node.name, node.description]
    if node.getRole() != R.ROLE_PASSWORD_TEXT:
        try:
            out.append(node.queryText().getText(0, -1))
        except NotImplementedError:
            try:
                out.append(node.queryValue().currentValue)
            except NotImplementedError:
                pass
    out.append(node.getState().contains(R.STATE_SENSITIVE))
    out.append(node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))
    return out


pid = int(sys.argv[1])
desktop = pyatspi.Registry.getDesktop(0)
# An app with many objects joins the registry a moment after its window
# shows (bounded wait).
app = None
for _ in range(100):
    app = next((a for a in desktop if a is not None and a.get_process_id() == pid), None)
    if app is not None:
        break
    time.sleep(0.1)
if app is None:
    sys.exit("no app of pid %d on the accessibility bus" % pid)
window = next(c for c in app if c is not None)
started = time.perf_counter()
walk = Walk()
walk.visit(window, 0)
for element in walk.found:
    describe(element)
print("%.4f %d %d" % (time.perf_counter() - started, len(walk.found), walk.visited))
