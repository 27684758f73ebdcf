# The walk orvanes numbers an app window's elements by, done with pyatspi: the
# window in pre-order, with its caps (actionable roles at least 2x2, and texts
# shown on their own: a label with a text, not inside an element listed
# already; depth 59, 6000 nodes) and up to `limit` elements found. Shared by the benchmarks that
# compare a pyatspi client with orvanes (bench/observe, bench/click).
import pyatspi

R = pyatspi
ACTIONABLE = {
    R.ROLE_PUSH_BUTTON, R.ROLE_PUSH_BUTTON_MENU, R.ROLE_TOGGLE_BUTTON, R.ROLE_CHECK_BOX,
    R.ROLE_RADIO_BUTTON, R.ROLE_ENTRY, R.ROLE_TEXT, R.ROLE_PASSWORD_TEXT, R.ROLE_COMBO_BOX,
    R.ROLE_SPIN_BUTTON, R.ROLE_SLIDER, R.ROLE_LINK, R.ROLE_MENU_ITEM, R.ROLE_CHECK_MENU_ITEM,
    R.ROLE_RADIO_MENU_ITEM, R.ROLE_MENU, R.ROLE_TABLE_ROW, R.ROLE_LIST_ITEM, R.ROLE_TABLE_CELL,
    R.ROLE_TREE_ITEM, R.ROLE_PAGE_TAB, R.ROLE_PAGE_TAB_LIST,
}
TEXTS = {R.ROLE_LABEL, R.ROLE_STATIC}


def shows_text(node):
    """Whether a text element tells something: its name or its text, not blank."""
    if (node.name or "").strip():
        return True
    try:
        return bool(node.queryText().getText(0, -1).strip())
    except NotImplementedError:
        return False


class Walk:
    def __init__(self, limit):
        self.limit = limit
        self.found = []
        self.visited = 0

    def visit(self, node, level, inside=False):
        if len(self.found) >= self.limit or self.visited > 5999 or level > 59:
            return
        self.visited += 1
        role = node.getRole()
        collected = False
        # A menu right in the menu bar is the bar's title, not a numbered element.
        actionable = role in ACTIONABLE and not (role == R.ROLE_MENU and node.parent.getRole() == R.ROLE_MENU_BAR)
        text = role in TEXTS and not inside
        if actionable or text:
            try:
                extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                if extents.width >= 2 and extents.height >= 2 and (actionable or shows_text(node)):
                    self.found.append(node)
                    collected = True
            except NotImplementedError:
                pass
        # Once the limit is met the rest of the tree is not asked for: not
        # even the children left at each level, as orvanes stops there too.
        for index in range(node.childCount):
            if len(self.found) >= self.limit or self.visited > 5999:
                return
            child = node.getChildAtIndex(index)
            if child is not None:
                self.visit(child, level + 1, inside or collected)
