// A stand-in for the shell's own world as the companion sees it: `global`
// (the display, workspaces, window actors, the pointer, the compositor's
// laters) and Shell.WindowTracker. What the companion did is kept in
// `global.done` for the test to read.
const workspace = { name: 'active' };
const other = { name: 'other' };

class StandInWindow {
    constructor(fields) { Object.assign(this, { minimized: false, above: false, workspace }, fields); }
    get_id() { return this.id; }
    get_pid() { return this.pid; }
    get_title() { return this.title; }
    get_wm_class() { return this.wmClass; }
    get_wm_class_instance() { return this.wmClass.toLowerCase(); }
    get_gtk_application_id() { return null; }
    get_client_type() { return this.x11 ? 1 : 0; }
    get_frame_rect() { return this.frame; }
    get_buffer_rect() { return this.frame; }
    is_above() { return this.above; }
    is_override_redirect() { return false; }
    get_window_type() { return 0; }
    is_skip_taskbar() { return false; }
    get_transient_for() { return null; }
    get_workspace() { return this.workspace; }
    is_on_all_workspaces() { return false; }
    showing_on_its_workspace() { return true; }
    get_monitor() { return 0; }
    focus(time) { global.done.push(`focus ${this.id} at ${time}`); global.display.focus_window = this; }
    unminimize() { global.done.push(`unminimize ${this.id}`); this.minimized = false; }
}

const windows = [
    new StandInWindow({ id: 7, pid: 1007, title: 'Untitled 1 - Mousepad', wmClass: 'Mousepad',
        frame: { x: 50, y: 82, width: 640, height: 480 } }),
    new StandInWindow({ id: 9, pid: 1009, title: 'Calculator', wmClass: 'gnome-calculator',
        frame: { x: 700, y: 100, width: 400, height: 500 }, minimized: true }),
    new StandInWindow({ id: 11, pid: 1011, title: 'On the other workspace', wmClass: 'xterm', x11: true,
        frame: { x: 0, y: 0, width: 300, height: 200 }, workspace: other }),
];

const laters = [];
globalThis.global = {
    done: [],
    display: {
        focus_window: windows[0],
        sort_windows_by_stacking(list) { return [...list]; },
        get_n_monitors() { return 1; },
        get_monitor_geometry() { return { x: 0, y: 0, width: 1920, height: 1080 }; },
        get_primary_monitor() { return 0; },
        get_current_time_roundtrip() { return 4242; },
    },
    workspace_manager: { get_active_workspace() { return workspace; } },
    get_window_actors() { return windows.map(meta_window => ({ meta_window })); },
    get_pointer() { return [300, 400, 1 | 256]; },
    compositor: {
        get_laters() { return { add(type, work) { laters.push(work); return laters.length; } }; },
    },
    // The work queued for the stage's next update: how much, and run it.
    pendingLaters() { return laters.length; },
    runLaters() { while (laters.length) laters.shift()(); },
};

export const WindowTracker = {
    get_default() {
        return { get_window_app(w) { return { is_window_backed() { return false; },
            get_id() { return `${w.wmClass.toLowerCase()}.desktop`; } }; } };
    },
};
export default { WindowTracker };
