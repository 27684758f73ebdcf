// A stand-in for mutter's Meta, as far as the companion uses it: its enums,
// and the windows the test's shell (shell.js) holds.
export const WindowType = { NORMAL: 0, DESKTOP: 1, DOCK: 2, DIALOG: 3, MODAL_DIALOG: 4, TOOLBAR: 5,
    UTILITY: 7, SPLASHSCREEN: 8 };
export const WindowClientType = { WAYLAND: 0, X11: 1 };
export const LaterType = { RESIZE: 0, CALC_SHOWING: 1, CHECK_FULLSCREEN: 2, SYNC_STACK: 3, BEFORE_REDRAW: 4,
    IDLE: 5 };
// GNOME 45 and later have no Meta.later_add: the companion must use the
// compositor's laters.
export default { WindowType, WindowClientType, LaterType };
