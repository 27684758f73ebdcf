// The module build of the companion (GNOME Shell 45 and later) run by gjs as
// the shell would: imported as an ES module, made from its metadata, enabled
// and disabled, with small stand-ins for the shell's own modules (stand-ins/)
// in place of the gi:// and resource:// imports only the shell has. Gio and
// GLib are the real ones: the interface goes on the real session bus, and the
// caller check reads the real caller (gdbus) from the bus and /proc.
//
//   dbus-run-session -- gjs -m module_test.js BUILD_FOLDER
//
// Exits 0 when every check held; each failed check is printed.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import System from 'system';

const here = GLib.path_get_dirname(GLib.filename_from_uri(import.meta.url)[0]);
const build = ARGV[0];
let failures = 0;
function check(ok, what) {
    if (!ok) {
        failures++;
        printerr(`FAILED: ${what}`);
    }
}

const [, bytes] = GLib.file_get_contents(GLib.build_filenamev([build, 'extension.js']));
let source = new TextDecoder().decode(bytes);
const metadata = JSON.parse(new TextDecoder().decode(
    GLib.file_get_contents(GLib.build_filenamev([build, 'metadata.json']))[1]));
check(!/\bimports\.(gi|ui|misc)\b/.test(source), 'the module build uses no imports.*');
check(/^export default class \w+ extends Extension\b/m.test(source), 'the module build exports its Extension');
check(!metadata['shell-version'].includes('44') && metadata['shell-version'].includes('45'),
    `the module build claims GNOME 45 and later only: ${metadata['shell-version']}`);

// The shell's modules replaced by the stand-ins; nothing else changes.
const standIns = {
    'gi://Meta': 'meta.js', 'gi://Shell': 'shell.js', 'gi://St': 'st.js', 'gi://Clutter': 'clutter.js',
    'gi://Cogl': 'cogl.js', 'resource:///org/gnome/shell/ui/main.js': 'main.js',
    'resource:///org/gnome/shell/extensions/extension.js': 'extension.js',
};
for (const [specifier, file] of Object.entries(standIns)) {
    const uri = GLib.filename_to_uri(GLib.build_filenamev([here, 'stand-ins', file]), null);
    check(source.includes(`'${specifier}'`), `the module build imports ${specifier}`);
    source = source.split(`'${specifier}'`).join(`'${uri}'`);
}
const folder = GLib.dir_make_tmp('velmiro-companion-XXXXXX');
GLib.file_set_contents(GLib.build_filenamev([folder, 'extension.js']), source);
const gdbus = GLib.find_program_in_path('gdbus');
const allowed = GLib.build_filenamev([folder, 'allowed-folders']);
GLib.file_set_contents(allowed, `${GLib.path_get_dirname(gdbus)}\n`);


// One gdbus call, as a program other than this one: its output and status.
function call(method, ...args) {
    return new Promise(resolve => {
        const process = Gio.Subprocess.new(['gdbus', 'call', '--session', '-d', 'org.velmiro.Companion',
            '-o', '/org/velmiro/Companion', '-m', `org.velmiro.Companion.${method}`, ...args],
        Gio.SubprocessFlags.STDOUT_PIPE | Gio.SubprocessFlags.STDERR_MERGE);
        process.communicate_utf8_async(null, null, (p, result) => {
            const [, out] = p.communicate_utf8_finish(result);
            resolve({ out: out.trim(), ok: p.get_successful() });
        });
    });
}

// ShowOverlay with a picture of the pointer panel's size.
function showPanel(x, y) {
    const script = 'import sys\nfrom gi.repository import Gio, GLib\n' +
        'bus = Gio.bus_get_sync(Gio.BusType.SESSION)\n' +
        'bus.call_sync("org.velmiro.Companion", "/org/velmiro/Companion", "org.velmiro.Companion", "ShowOverlay", ' +
        `GLib.Variant("(iiiiay)", (${x}, ${y}, 280, 76, bytes(280 * 76 * 4))), None, 0, 5000, None)\n`;
    return new Promise(resolve => {
        const process = Gio.Subprocess.new(['/usr/bin/python3', '-c', script],
            Gio.SubprocessFlags.STDOUT_PIPE | Gio.SubprocessFlags.STDERR_MERGE);
        process.communicate_utf8_async(null, null, (p, result) => {
            const [, out] = p.communicate_utf8_finish(result);
            resolve({ out: out.trim(), ok: p.get_successful() });
        });
    });
}

// A Focus call, whose work waits for the stage's next update: that update
// comes once the call has reached the extension.
async function focusAtUpdate(id) {
    const answer = call('Focus', id);
    check(until(() => global.pendingLaters() > 0), `Focus ${id} waits for the stage to update`);
    global.runLaters();
    return answer;
}

function owned(name) {
    const reply = Gio.DBus.session.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus', 'NameHasOwner', new GLib.Variant('(s)', [name]), null, Gio.DBusCallFlags.NONE,
        1000, null);
    return reply.deepUnpack()[0];
}

function until(done) {
    const context = GLib.MainContext.default();
    const limit = GLib.get_monotonic_time() + 5 * 1000000;
    while (!done() && GLib.get_monotonic_time() < limit) context.iteration(true);
    return done();
}

async function run() {
    // The shell's world (stand-ins/shell.js sets `global`) before the extension.
    await import(GLib.filename_to_uri(GLib.build_filenamev([here, 'stand-ins', 'shell.js']), null));
    const main = await import(GLib.filename_to_uri(GLib.build_filenamev([here, 'stand-ins', 'main.js']), null));
    const module = await import(GLib.filename_to_uri(GLib.build_filenamev([folder, 'extension.js']), null));
    const extension = new module.default({ ...metadata, path: folder });
    extension.enable();
    check(until(() => owned('org.velmiro.Companion')), 'enabled, it owns org.velmiro.Companion');

    const version = await call('Version');
    check(version.ok && version.out === '(uint32 1,)', `Version answers an allowed caller: ${version.out}`);

    const list = await call('ListWindows');
    check(list.ok, `ListWindows answers: ${list.out}`);
    const json = JSON.parse(list.out.replace(/^\('/, '').replace(/',\)$/, '').replace(/\\'/g, "'"));
    check(json.windows.length === 3, `three windows listed: ${list.out}`);
    const [mousepad, calculator, xterm] = json.windows;
    check(mousepad.id === 7 && mousepad.pid === 1007 && mousepad.focus && mousepad.shown &&
        JSON.stringify(mousepad.frame) === '[50,82,640,480]' && mousepad.app_id === 'mousepad.desktop',
    `the focused window as the shell has it: ${JSON.stringify(mousepad)}`);
    check(calculator.minimized && !calculator.shown, `a minimised window is not shown: ${JSON.stringify(calculator)}`);
    check(xterm.x11 && !xterm.shown, `an X window on another workspace: ${JSON.stringify(xterm)}`);
    check(JSON.stringify(json.monitors) === '[{"index":0,"bounds":[0,0,1920,1080],"primary":true}]',
        `the monitors: ${JSON.stringify(json.monitors)}`);

    // The focus moves when the stage next updates, with a fresh server time.
    const focus = await focusAtUpdate('9');
    check(focus.out === '(true,)' && global.done.includes('focus 9 at 4242'), `Focus: ${focus.out} ${global.done}`);
    const unminimize = await call('Unminimize', '9');
    check(unminimize.out === '(true,)' && global.done.includes('unminimize 9'), `Unminimize: ${unminimize.out}`);
    const missing = await focusAtUpdate('99');
    check(missing.out === '(false,)', `Focus of a window that is not there is false: ${missing.out}`);

    const pointer = await call('Pointer');
    check(pointer.out === '(300, 400, uint32 257)', `Pointer: ${pointer.out}`);

    // The pointer panel's own size (280 x 76), its picture too long for a
    // command line: sent by a small client of the bus.
    const shown = await showPanel(10, 20);
    const overlay = main.layoutManager.uiGroup.top;
    check(shown.ok && overlay && overlay.shown && overlay.reactive === false &&
        JSON.stringify(overlay.position) === '[10,20]' && overlay.content.picture.size === 280 * 76 * 4 &&
        overlay.content.picture.format === 0x2a, `ShowOverlay: ${shown.out}`);
    const wrong = await call('ShowOverlay', '0', '0', '2', '2', '[byte 1, 2]');
    check(!wrong.ok && wrong.out.includes('org.freedesktop.DBus.Error.Failed'), `a picture that does not fit: ${wrong.out}`);
    const hidden = await call('HideOverlay');
    check(hidden.ok && !overlay.shown, `HideOverlay: ${hidden.out}`);

    // The caller check: a caller outside the listed folders is refused before
    // anything is done, read anew at every call.
    GLib.file_set_contents(allowed, '/nowhere\n');
    const before = global.done.length;
    for (const [method, args] of [['Version', []], ['ListWindows', []], ['Focus', ['7']], ['HideOverlay', []]]) {
        const refused = await (method === 'Focus' ? focusAtUpdate(...args) : call(method, ...args));
        check(!refused.ok && refused.out.includes('org.freedesktop.DBus.Error.AccessDenied'),
            `${method} refuses a caller outside the folders: ${refused.out}`);
    }
    check(global.done.length === before, 'nothing was done for a refused caller');

    extension.disable();
    check(until(() => !owned('org.velmiro.Companion')), 'disabled, it gives up its name');
    check(overlay.destroyed, 'disabled, its overlay is gone');
}

// The main loop runs here, outside any promise job, so that the jobs of the
// calls' answers run while it does.
let ended = false;
const loop = new GLib.MainLoop(null, false);
run().then(() => { ended = true; }, e => check(false, `${e}\n${e.stack}`)).finally(() => loop.quit());
loop.run();
GLib.spawn_command_line_sync(`rm -rf ${GLib.shell_quote(folder)}`);
if (failures === 0) print('the module build of the companion works as GNOME Shell 45 and later load it');
System.exit(failures === 0 && ended ? 0 : 1);
