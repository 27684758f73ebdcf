#!/usr/bin/python3
"""The benchmark's consent, given once, and the portal's own screenshot.

    consent.py               the screen-cast token: the portal's ScreenCast with
                             persist_mode 2, its "Screen Share" dialog answered
                             through its accessibility tree (first monitor,
                             Share), the token kept where orvanes reads it; and
                             the Screenshot portal's grant in the permission store
    consent.py --screenshot  one org.freedesktop.portal.Screenshot, no dialog
    consent.py --answer      (its own helper) answers the dialog once it shows
"""
import os
import sys
import subprocess
import time

from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION)
sender = bus.get_unique_name()[1:].replace('.', '_')
PORTAL, PATH = 'org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop'
counter = [0]


def request(interface, method, signature, make):
    counter[0] += 1
    token = f'bench{counter[0]}'
    handle = f'{PATH}/request/{sender}/{token}'
    loop, answer = GLib.MainLoop(), {}

    def got(_c, _s, _p, _i, _n, parameters):
        answer['r'] = parameters.unpack()
        loop.quit()
    sub = bus.signal_subscribe(PORTAL, 'org.freedesktop.portal.Request', 'Response', handle, None, 0, got)
    bus.call_sync(PORTAL, PATH, interface, method, GLib.Variant(signature, make(token)), None, 0, 30000, None)
    GLib.timeout_add_seconds(30, loop.quit)
    loop.run()
    bus.signal_unsubscribe(sub)
    return answer.get('r', (2, {}))


def answer_dialog():
    import pyatspi
    end = time.monotonic() + 20
    while time.monotonic() < end:
        for app in pyatspi.Registry.getDesktop(0):
            if app is None or app.name != 'xdg-desktop-portal-gnome':
                continue
            found = {}

            def walk(node, depth=0):
                for child in node:
                    if child is None or depth > 16:
                        continue
                    role = child.getRoleName()
                    if role == 'list item' and 'row' not in found:
                        found['row'] = child
                    if role == 'push button' and (child.name or '').endswith('Share') and 'Cancel' not in child.name:
                        found['share'] = child
                    walk(child, depth + 1)
            walk(app)
            if 'row' in found and 'share' in found:
                found['row'].parent.querySelection().selectChild(found['row'].getIndexInParent())
                time.sleep(0.2)
                found['share'].queryAction().doAction(0)
                return
        time.sleep(0.1)


def screen_cast_token():
    v = GLib.Variant
    code, res = request('org.freedesktop.portal.ScreenCast', 'CreateSession', '(a{sv})',
                        lambda t: ({'handle_token': v('s', t), 'session_handle_token': v('s', 's' + t)},))
    session = res['session_handle']
    request('org.freedesktop.portal.ScreenCast', 'SelectSources', '(oa{sv})',
            lambda t: (session, {'handle_token': v('s', t), 'types': v('u', 1), 'persist_mode': v('u', 2)}))
    # pyatspi runs a loop of its own: the dialog is answered by a process of its own.
    answering = subprocess.Popen([sys.executable, os.path.abspath(__file__), '--answer'])
    code, res = request('org.freedesktop.portal.ScreenCast', 'Start', '(osa{sv})',
                        lambda t: (session, '', {'handle_token': v('s', t)}))
    answering.wait(timeout=30)
    if code != 0 or 'restore_token' not in res:
        sys.exit(f'no token: {code} {res}')
    folder = os.path.join(os.environ.get('XDG_STATE_HOME') or os.path.expanduser('~/.local/state'), 'velmiro')
    os.makedirs(folder, mode=0o700, exist_ok=True)
    path = os.path.join(folder, 'gnome-screen-cast-token')
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    os.write(fd, (res['restore_token'] + '\n').encode())
    os.close(fd)
    bus.call_sync(PORTAL, session, 'org.freedesktop.portal.Session', 'Close', None, None, 0, 5000, None)
    # The Screenshot portal asks once too; its grant is stored as the person's "Allow".
    bus.call_sync('org.freedesktop.impl.portal.PermissionStore', '/org/freedesktop/impl/portal/PermissionStore',
                  'org.freedesktop.impl.portal.PermissionStore', 'SetPermission',
                  GLib.Variant('(sbssas)', ('screenshot', True, 'screenshot', '', ['yes'])), None, 0, 5000, None)


def screenshot():
    v = GLib.Variant
    code, res = request('org.freedesktop.portal.Screenshot', 'Screenshot', '(sa{sv})',
                        lambda t: ('', {'handle_token': v('s', t), 'interactive': v('b', False)}))
    if code != 0:
        sys.exit(f'screenshot refused: {code}')
    uri = res.get('uri', '')
    if uri.startswith('file://'):
        os.unlink(GLib.filename_from_uri(uri)[0])


if __name__ == '__main__':
    if '--answer' in sys.argv:
        answer_dialog()
    elif '--screenshot' in sys.argv:
        screenshot()
    else:
        screen_cast_token()
