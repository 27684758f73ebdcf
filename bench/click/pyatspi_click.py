# What an accessibility client does with pyatspi to click one numbered element
# of an app's window: find the app, walk its first window in pre-order with the
# caps orvanes numbers elements by (actionable roles at least 2x2, depth 59,
# 6000 nodes, 150 elements), and perform the element's press action.
# Prints the seconds from the import on, and the role and name of what it pressed.
import sys
import time

started = time.perf_counter()

import pyatspi  # noqa: E402

pid = int(sys.argv[1])
wanted = int(sys.argv[2])

R = pyatspi
ACTIONABLE = {
    R.ROLE_PUSH_BUTTON, R.ROLE_PUSH_BUTTON_MENU, R.ROLE_TOGGLE_BUTTON, R.ROLE_CHECK_BOX,
    R.ROLE_RADIO_BUTTON, R.ROLE_ENTRY, R.ROLE_TEXT, R.ROLE_PASSWORD_TEXT, R.ROLE_COMBO_BOX,
    R.ROLE_SPIN_BUTTON, R.ROLE_SLIDER, R.ROLE_LINK, R.ROLE_MENU_ITEM, R.ROLE_CHECK_MENU_ITEM,
    R.ROLE_RADIO_MENU_ITEM, R.ROLE_MENU, R.ROLE_TABLE_ROW, R.ROLE_LIST_ITEM, R.ROLE_TABLE_CELL,
    R.ROLE_TREE_ITEM, R.ROLE_PAGE_TAB, R.ROLE_PAGE_TAB_LIST,
}
PRESS = ("click", "press", "toggle", "activate")


class Walk:
    def __init__(self):
        self.found = []
        self.visited = 0

    def visit(self, node, level):
        if len(self.found) > wanted or self.visited > 5999 or level > 59:
            return
        self.visited += 1
        role = node.getRole()
        # A menu right in the menu bar is the bar's title, not a numbered element.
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


desktop = pyatspi.Registry.getDesktop(0)
app = next(a for a in desktop if a is not None and a.get_process_id() == pid)
window = next(c for c in app if c is not None)
walk = Walk()
walk.visit(window, 0)
if len(walk.found) <= wanted:
    sys.exit("only %d elements" % len(walk.found))
target = walk.found[wanted]
action = target.queryAction()
names = [action.getName(i).lower() for i in range(action.nActions)]
press = next(i for i, name in enumerate(names) if name in PRESS)
if not action.doAction(press):
    sys.exit("the action was refused")
print("%.4f\t%s\t%s" % (time.perf_counter() - started, target.getRoleName(), target.name))
