// GNOME Shell 45 and later: the extension as an ES module, around
// companion.js.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Meta from 'gi://Meta';
import Shell from 'gi://Shell';
import St from 'gi://St';
import Clutter from 'gi://Clutter';
import Cogl from 'gi://Cogl';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

// @COMPANION@

export default class VelmiroCompanion extends Extension {
    enable() { this._running = startCompanion(this.path); }

    disable() {
        endCompanion(this._running);
        this._running = null;
    }
}
