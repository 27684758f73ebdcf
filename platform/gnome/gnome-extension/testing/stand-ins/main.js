// A stand-in for the shell's ui/main.js: the layout manager's top group.
export const layoutManager = {
    uiGroup: {
        children: [],
        add_child(child) { this.children.push(child); },
        set_child_above_sibling(child) { this.top = child; },
    },
};
