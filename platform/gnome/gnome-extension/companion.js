// Velmiro's companion in GNOME Shell: what the computer-control program needs of
// the compositor and GNOME gives no ordinary client (the window list with
// frames, stacking and focus; the keyboard focus without raising; the pointer's
// held buttons and modifiers; a pointer drawn above every window that takes no
// input). It exports org.velmiro.Companion on the session bus and answers only
// a caller whose running executable lies in one of the folders listed in the
// file "allowed-folders" beside this one (written by Velmiro when the person
// allows the extension, read at every call so that a folder added later
// counts at once): the caller's pid from the bus, its executable from /proc.
//
// This is the one source of both builds (assemble.sh): GNOME Shell 43 and 44
// load legacy.js around it (imports.*), 45 and later module.js (ES modules).
// It names Gio, GLib, Meta, Shell, St, Clutter, Cogl and Main, which each
// build imports its own way.

const BUS_NAME = 'org.velmiro.Companion';
const OBJECT_PATH = '/org/velmiro/Companion';
const INTERFACE = `<node><interface name="org.velmiro.Companion">
  <method name="Version"><arg type="u" direction="out"/></method>
  <method name="ListWindows"><arg type="s" direction="out"/></method>
  <method name="Focus"><arg type="t" direction="in"/><arg type="b" direction="out"/></method>
  <method name="FocusAfterInput"><arg type="t" direction="out"/></method>
  <method name="Unminimize"><arg type="t" direction="in"/><arg type="b" direction="out"/></method>
  <method name="Pointer"><arg type="i" direction="out"/><arg type="i" direction="out"/><arg type="u" direction="out"/></method>
  <method name="ShowOverlay"><arg type="i" direction="in"/><arg type="i" direction="in"/>
    <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="ay" direction="in"/></method>
  <method name="HideOverlay"/>
</interface></node>`;
const VERSION = 1;
// The pointer panel's size.
const PANEL_WIDTH = 280;
const PANEL_HEIGHT = 76;

const WINDOW_TYPES = {
    [Meta.WindowType.NORMAL]: 'normal', [Meta.WindowType.DIALOG]: 'dialog',
    [Meta.WindowType.MODAL_DIALOG]: 'dialog', [Meta.WindowType.UTILITY]: 'utility',
    [Meta.WindowType.TOOLBAR]: 'toolbar', [Meta.WindowType.SPLASHSCREEN]: 'splash',
    [Meta.WindowType.DESKTOP]: 'desktop', [Meta.WindowType.DOCK]: 'dock',
};

function rect(r) { return [r.x, r.y, r.width, r.height]; }

// The content showing a picture: Clutter.Image up to GNOME 45, St.ImageContent
// (whose set_bytes takes the backend's Cogl context first from GNOME 47 on)
// where Clutter has no Image any more.
function pictureOf(pixels, width, height) {
    const bytes = new GLib.Bytes(pixels);
    const format = Cogl.PixelFormat.BGRA_8888_PRE;
    if (Clutter.Image) {
        const image = new Clutter.Image();
        image.set_bytes(bytes, format, width, height, width * 4);
        return image;
    }
    const image = St.ImageContent.new_with_preferred_size(width, height);
    if (image.set_bytes.length >= 6) {
        const context = global.stage.context.get_backend().get_cogl_context();
        image.set_bytes(context, bytes, format, width, height, width * 4);
    } else {
        image.set_bytes(bytes, format, width, height, width * 4);
    }
    return image;
}

// Runs work once, just before the stage's next update (which comes after the
// input events queued so far were handled).
function laterBeforeRedraw(work) {
    const laters = global.compositor && global.compositor.get_laters ? global.compositor.get_laters() : null;
    if (laters) laters.add(Meta.LaterType.BEFORE_REDRAW, work);
    else Meta.later_add(Meta.LaterType.BEFORE_REDRAW, work);
}

class Companion {
    constructor(folder) {
        this._folder = folder;
        this._overlay = null;
        this._callers = new Map();
    }

    _allowedFolders() {
        try {
            const [ok, bytes] = GLib.file_get_contents(GLib.build_filenamev([this._folder, 'allowed-folders']));
            if (!ok) return [];
            return new TextDecoder().decode(bytes).split('\n')
                .map(line => line.trim()).filter(line => line.startsWith('/'))
                .map(line => line.endsWith('/') ? line : line + '/');
        } catch (e) {
            return [];
        }
    }

    // The caller's running executable lies in an allowed folder. A program
    // replaced on disk since it started (" (deleted)") proves nothing, nor
    // does one run with a library preloaded into it. The process is the one
    // that opened the connection, read at the connection's first call and
    // kept for it: a later call on the same connection from a process that
    // took the connection over (or the pid's next owner) is refused.
    _trusted(invocation) {
        try {
            const sender = invocation.get_sender();
            let known = this._callers.get(sender);
            if (!known) {
                const reply = Gio.DBus.session.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus',
                    'org.freedesktop.DBus', 'GetConnectionUnixProcessID',
                    new GLib.Variant('(s)', [sender]), new GLib.VariantType('(u)'),
                    Gio.DBusCallFlags.NONE, 1000, null);
                const [pid] = reply.deepUnpack();
                known = { pid, started: pid ? this._startTime(pid) : null, trusted: false };
                if (pid && known.started !== null) {
                    const exe = GLib.file_read_link(`/proc/${pid}/exe`);
                    known.exe = exe;
                    known.trusted = !!exe && !exe.endsWith(' (deleted)') && !this._preloaded(pid) &&
                        this._allowedFolders().some(folder => exe.startsWith(folder) &&
                            !exe.slice(folder.length).includes('/'));
                }
                if (this._callers.size > 256) this._callers.clear();
                this._callers.set(sender, known);
            }
            if (!known.trusted) return false;
            // Still the same process, running the same program, in a folder still allowed.
            if (this._startTime(known.pid) !== known.started) return false;
            const exe = GLib.file_read_link(`/proc/${known.pid}/exe`);
            return exe === known.exe && this._allowedFolders().some(folder => exe.startsWith(folder) &&
                !exe.slice(folder.length).includes('/'));
        } catch (e) {
            return false;
        }
    }

    // The process's start time (field 22 of its stat), which tells it from a
    // later process of the same pid; null when it is gone.
    _startTime(pid) {
        try {
            const [ok, bytes] = GLib.file_get_contents(`/proc/${pid}/stat`);
            if (!ok) return null;
            const text = new TextDecoder().decode(bytes);
            const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
            return fields[19] || null;
        } catch (e) {
            return null;
        }
    }

    // Whether the process runs with a library preloaded or the loader told to
    // look elsewhere first.
    _preloaded(pid) {
        try {
            const [ok, bytes] = GLib.file_get_contents(`/proc/${pid}/environ`);
            if (!ok) return true;
            return new TextDecoder().decode(bytes).split('\0')
                .some(entry => /^LD_(PRELOAD|AUDIT|LIBRARY_PATH)=./.test(entry));
        } catch (e) {
            return true;
        }
    }

    _answer(invocation, work) {
        if (!this._trusted(invocation)) {
            invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied',
                'Only Velmiro\'s computer-control program may use this interface');
            return;
        }
        try {
            invocation.return_value(work());
        } catch (e) {
            invocation.return_dbus_error('org.freedesktop.DBus.Error.Failed', String(e));
        }
    }

    VersionAsync(params, invocation) {
        this._answer(invocation, () => new GLib.Variant('(u)', [VERSION]));
    }

    // Windows bottom to top, and the monitors.
    ListWindowsAsync(params, invocation) {
        this._answer(invocation, () => {
            const tracker = Shell.WindowTracker.get_default();
            const active = global.workspace_manager.get_active_workspace();
            const focus = global.display.focus_window;
            const windows = global.display.sort_windows_by_stacking(
                global.get_window_actors().map(a => a.meta_window).filter(w => !w.is_override_redirect()));
            const list = windows.map(w => {
                const app = tracker.get_window_app(w);
                const workspace = w.get_workspace();
                return {
                    id: w.get_id(), pid: w.get_pid(), title: w.get_title(),
                    wm_class: w.get_wm_class(), wm_instance: w.get_wm_class_instance(),
                    gtk_app_id: w.get_gtk_application_id(), app_id: app && !app.is_window_backed() ? app.get_id() : null,
                    x11: w.get_client_type() === Meta.WindowClientType.X11,
                    frame: rect(w.get_frame_rect()), buffer: rect(w.get_buffer_rect()),
                    focus: w === focus, minimized: w.minimized, above: w.is_above(),
                    type: WINDOW_TYPES[w.get_window_type()] || 'other', skip_taskbar: w.is_skip_taskbar(),
                    transient: w.get_transient_for() !== null,
                    shown: !w.minimized && (w.is_on_all_workspaces() || workspace === active) && w.showing_on_its_workspace(),
                    monitor: w.get_monitor(),
                };
            });
            const monitors = [];
            for (let i = 0; i < global.display.get_n_monitors(); i++) {
                monitors.push({ index: i, bounds: rect(global.display.get_monitor_geometry(i)),
                    primary: i === global.display.get_primary_monitor() });
            }
            return new GLib.Variant('(s)', [JSON.stringify({ windows: list, monitors })]);
        });
    }

    // The keyboard focus without raising the window, once the input already
    // sent has gone where the focus was. Mutter hands input events on (keys
    // of a remote-desktop session included, whose calls return at once) only
    // when the stage next updates, so a focus moved at once would take the
    // last keys meant for the window that had it: the move waits for that
    // update.
    FocusAsync([id], invocation) {
        laterBeforeRedraw(() => {
            this._answer(invocation, () => {
                const actor = global.get_window_actors().find(a => a.meta_window.get_id() === Number(id));
                if (!actor) return new GLib.Variant('(b)', [false]);
                // A fresh time: a request older than the last focus change is ignored.
                actor.meta_window.focus(global.display.get_current_time_roundtrip());
                return new GLib.Variant('(b)', [global.display.focus_window === actor.meta_window]);
            });
            return GLib.SOURCE_REMOVE;
        });
    }

    // The window with the keyboard focus (0 for none) once the input already
    // sent has gone where the focus was: what took a key just sent.
    FocusAfterInputAsync(params, invocation) {
        laterBeforeRedraw(() => {
            this._answer(invocation, () => {
                const focus = global.display.focus_window;
                return new GLib.Variant('(t)', [focus ? focus.get_id() : 0]);
            });
            return GLib.SOURCE_REMOVE;
        });
    }

    // A minimised window shown again where it was, in its place in the
    // stacking order, without the focus.
    UnminimizeAsync([id], invocation) {
        this._answer(invocation, () => {
            const actor = global.get_window_actors().find(a => a.meta_window.get_id() === Number(id));
            if (!actor) return new GLib.Variant('(b)', [false]);
            actor.meta_window.unminimize();
            return new GLib.Variant('(b)', [!actor.meta_window.minimized]);
        });
    }

    PointerAsync(params, invocation) {
        this._answer(invocation, () => {
            const [x, y, mods] = global.get_pointer();
            return new GLib.Variant('(iiu)', [x, y, mods]);
        });
    }

    // The pointer's panel: a picture of PANEL_WIDTH x PANEL_HEIGHT
    // premultiplied BGRA pixels (rows packed) at (x, y), above every window
    // and the shell's own chrome, taking no input. Nothing of another size:
    // it could pass for a window of its own.
    ShowOverlayAsync([x, y, width, height, pixels], invocation) {
        this._answer(invocation, () => {
            if (width !== PANEL_WIDTH || height !== PANEL_HEIGHT || pixels.length !== width * height * 4)
                throw new Error('only the pointer panel is shown');
            if (!this._overlay) {
                this._overlay = new St.Widget({ reactive: false, can_focus: false, track_hover: false });
                Main.layoutManager.uiGroup.add_child(this._overlay);
            }
            this._overlay.set_content(pictureOf(pixels, width, height));
            this._overlay.set_size(width, height);
            this._overlay.set_position(x, y);
            Main.layoutManager.uiGroup.set_child_above_sibling(this._overlay, null);
            this._overlay.show();
            return null;
        });
    }

    HideOverlayAsync(params, invocation) {
        this._answer(invocation, () => {
            if (this._overlay) this._overlay.hide();
            return null;
        });
    }

    destroy() {
        if (this._overlay) this._overlay.destroy();
        this._overlay = null;
    }
}

// The companion on the session bus, for an extension whose files are in
// `folder`; ended with endCompanion.
function startCompanion(folder) {
    const companion = new Companion(folder);
    const exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, companion);
    exported.export(Gio.DBus.session, OBJECT_PATH);
    const name = Gio.bus_own_name(Gio.BusType.SESSION, BUS_NAME, Gio.BusNameOwnerFlags.NONE, null, null, null);
    return { companion, exported, name };
}

function endCompanion(running) {
    Gio.bus_unown_name(running.name);
    running.exported.unexport();
    running.companion.destroy();
}

