// The tests' own hand on the headless GNOME Shell (never installed outside
// scripts/with-gnome-desktop.sh): the shell starts in the overview, which
// holds the keyboard, so this leaves it once the shell has started and only
// then owns org.velmiro.TestDesktop; and it places and activates windows
// (raise and focus) as a person would, tells where a notification banner
// shows, and gives a launch token as the shell's launcher does. It answers any
// caller: it runs on the test desktop alone. The headless shell's seat has no
// keyboard, and a seat without one gives no client the keyboard focus
// (Firefox's window then never becomes active, whatever the shell activates):
// a keyboard of the shell's own, which sends no key, stands for the person's
// while it runs.
const { Clutter, Gio, GLib } = imports.gi;
const Main = imports.ui.main;
const MessageTray = imports.ui.messageTray;

const INTERFACE = `<node><interface name="org.velmiro.TestDesktop">
  <method name="Place"><arg type="t" direction="in"/><arg type="i" direction="in"/><arg type="i" direction="in"/>
    <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
  <method name="Activate"><arg type="t" direction="in"/><arg type="b" direction="out"/></method>
  <method name="Minimize"><arg type="t" direction="in"/><arg type="b" direction="out"/></method>
  <method name="Banner"><arg type="s" direction="out"/><arg type="i" direction="out"/><arg type="i" direction="out"/>
    <arg type="i" direction="out"/><arg type="i" direction="out"/></method>
  <method name="LaunchToken"><arg type="s" direction="out"/></method>
</interface></node>`;

function windowOf(id) {
    const actor = global.get_window_actors().find(a => a.meta_window.get_id() === Number(id));
    return actor ? actor.meta_window : null;
}

class TestDesktop {
    Place(id, x, y, width, height) {
        const w = windowOf(id);
        if (!w) return false;
        if (w.get_maximized()) w.unmaximize(3);
        w.move_resize_frame(true, x, y, width, height);
        return true;
    }
    Activate(id) {
        const w = windowOf(id);
        if (!w) return false;
        Main.activateWindow(w, global.display.get_current_time_roundtrip());
        return true;
    }
    Minimize(id) {
        const w = windowOf(id);
        if (!w) return false;
        w.minimize();
        return true;
    }
    // The notification banner the message tray shows once it has slid in:
    // its title and where it is on the screen (an empty title and zeros when
    // none shows), for the person's pointer to click.
    Banner() {
        const banner = Main.messageTray._banner;
        if (!banner || !banner.mapped || Main.messageTray._notificationState !== MessageTray.State.SHOWN)
            return ['', 0, 0, 0, 0];
        const [x, y] = banner.get_transformed_position();
        const [width, height] = banner.get_transformed_size();
        return [banner.notification ? banner.notification.title : '', x, y, width, height];
    }
    // A token of the shell's own launch context, as the dash or the overview
    // hands an app it starts (XDG_ACTIVATION_TOKEN).
    LaunchToken() {
        const context = global.create_app_launch_context(global.display.get_current_time_roundtrip(), -1);
        const info = Gio.AppInfo.create_from_commandline('true', null,
            Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION);
        return context.get_startup_notify_id(info, []) || '';
    }
}

class Extension {
    enable() {
        this._keyboard = Clutter.get_default_backend().get_default_seat()
            .create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, new TestDesktop());
        this._exported.export(Gio.DBus.session, '/org/velmiro/TestDesktop');
        const own = () => {
            if (!this._name)
                this._name = Gio.bus_own_name(Gio.BusType.SESSION, 'org.velmiro.TestDesktop', 0, null, null, null);
        };
        const leave = () => {
            if (Main.overview.visible) {
                const id = Main.overview.connect('hidden', () => { Main.overview.disconnect(id); own(); });
                Main.overview.hide();
            } else {
                own();
            }
        };
        if (Main.layoutManager._startingUp)
            this._startup = Main.layoutManager.connect('startup-complete', () => GLib.idle_add(GLib.PRIORITY_LOW, () => { leave(); return GLib.SOURCE_REMOVE; }));
        else
            leave();
    }
    disable() {
        if (this._startup) Main.layoutManager.disconnect(this._startup);
        if (this._name) Gio.bus_unown_name(this._name);
        this._exported.unexport();
        this._keyboard = null;
    }
}

function init() { return new Extension(); }
