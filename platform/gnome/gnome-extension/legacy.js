// GNOME Shell 43 and 44: the extension as a script of the shell's legacy
// loader (imports.*), around companion.js.
const { Gio, GLib, Meta, Shell, St, Clutter, Cogl } = imports.gi;
const Main = imports.ui.main;
const ExtensionUtils = imports.misc.extensionUtils;

// @COMPANION@

class Extension {
    constructor(folder) { this._folder = folder; }

    enable() { this._running = startCompanion(this._folder); }

    disable() {
        endCompanion(this._running);
        this._running = null;
    }
}

function init(meta) {
    return new Extension(meta.path || ExtensionUtils.getCurrentExtension().path);
}
