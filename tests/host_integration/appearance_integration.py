#!/usr/bin/python3
"""The desktop's light or dark style in the real program: the test plays the settings portal
(org.freedesktop.portal.Settings) on the private session bus and watches the page's
prefers-color-scheme and the host's own background follow it — at start, live without a reload,
while the window is hidden — and a theme forced with GTK_THEME win over it.

Runs inside scripts/with-desktop.sh; runs on the desktop of tests/desktop/desktop_fakes.py. With --shots DIR it
leaves screenshots of the sign-in view in both styles there."""
import argparse
import os
import subprocess
import sys
import time
import unittest

import desktop_fakes as base  # noqa: E402
from desktop_fakes import Gio, GLib, pump, wait_for  # noqa: E402

SHOTS = None
PORTAL_NAME = 'org.freedesktop.portal.Desktop'
PORTAL_PATH = '/org/freedesktop/portal/desktop'
SETTINGS = 'org.freedesktop.portal.Settings'
DARK = {'dark': True, 'bg': 'rgb(13, 17, 23)'}
LIGHT = {'dark': False, 'bg': 'rgb(246, 248, 250)'}

PORTAL_XML = '''<node><interface name="org.freedesktop.portal.Settings">
<method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
%s
<signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
<property name="version" type="u" access="read"/>
</interface></node>'''
READ_ONE = ('<method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>'
            '<arg type="v" direction="out"/></method>')

# Runs in the page after each load and reports the page's style whenever it differs, through the
# test echo (printed as "event ..."); a reload would run it again. It asks a fresh query each time:
# a long-lived MediaQueryList reports a change only when the page next renders, which a hidden
# window does not do, while the style itself follows at once.
WATCH_SCRIPT = '''
const echo = window.webkit.messageHandlers.kivoraTestEcho;
let last = '';
const look = () => {
  const style = { dark: matchMedia('(prefers-color-scheme: dark)').matches,
                  bg: getComputedStyle(document.body).backgroundColor };
  const key = JSON.stringify(style);
  if (key === last) return;
  last = key;
  echo.postMessage(JSON.stringify({ event: 'style', payload: { ...style, hidden: document.hidden } }));
};
look();
setInterval(look, 50);
return 'watching';'''


class Portal:
    """The settings portal with one value; `read_one=False` plays a portal older than version 2."""

    def __init__(self, conn, value, read_one=True):
        self.conn, self.value = conn, value
        node = Gio.DBusNodeInfo.new_for_xml(PORTAL_XML % (READ_ONE if read_one else ''))
        self.reg = conn.register_object(PORTAL_PATH, node.interfaces[0], self._call,
                                        lambda *a: GLib.Variant('u', 2 if read_one else 1), None)
        reply = conn.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',
                               GLib.Variant('(su)', (PORTAL_NAME, 4)), None, Gio.DBusCallFlags.NONE, -1, None)
        assert reply.unpack()[0] == 1, 'could not own the portal name'

    def _call(self, conn, sender, path, iface, method, params, invocation):
        if params.unpack() != ('org.freedesktop.appearance', 'color-scheme'):
            invocation.return_dbus_error('org.freedesktop.portal.Error.NotFound', 'Requested setting not found')
        elif method == 'ReadOne':
            invocation.return_value(GLib.Variant('(v)', (GLib.Variant('u', self.value),)))
        else:  # Read wraps the value in one variant more
            invocation.return_value(GLib.Variant('(v)', (GLib.Variant('v', GLib.Variant('u', self.value)),)))

    def change(self, value):
        self.value = value
        self.conn.emit_signal(None, PORTAL_PATH, SETTINGS, 'SettingChanged',
                              GLib.Variant('(ssv)', ('org.freedesktop.appearance', 'color-scheme',
                                                     GLib.Variant('u', value))))
        self.conn.flush_sync(None)

    def stop(self):
        if self.reg:
            self.conn.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'ReleaseName',
                                GLib.Variant('(s)', (PORTAL_NAME,)), None, Gio.DBusCallFlags.NONE, -1, None)
            self.conn.unregister_object(self.reg)
            self.reg = 0


class AppearanceTest(base.DesktopTest):
    def setUp(self):
        super().setUp()
        self.portal = None

    def tearDown(self):
        if self.portal:
            self.portal.stop()
        super().tearDown()

    def serve_portal(self, value, read_one=True):
        self.portal = Portal(self.bus.conn, value, read_one)
        return self.portal

    def configure_gtk(self, prefer_dark):
        """The user's own GTK configuration (what GTK reads without a desktop's settings daemon)."""
        folder = os.path.join(self.tmp.name, 'config', 'gtk-3.0')
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, 'settings.ini'), 'w', encoding='utf-8') as f:
            f.write(f'[Settings]\ngtk-application-prefer-dark-theme={"true" if prefer_dark else "false"}\n')

    def watch(self, env=None):
        p = self.start(env=env, script=WATCH_SCRIPT)
        self.assertEqual(self.script_result(p), 'watching')
        return p

    def styles(self, p):
        return [e['payload'] for e in p.events() if e['event'] == 'style']

    def expect(self, p, style, count):
        """Waits for the page's report number `count` and checks it and the host's background."""
        reports = wait_for(lambda: len(self.styles(p)) >= count and self.styles(p), f'style report {count}')
        report = dict(reports[count - 1])
        hidden = report.pop('hidden')
        self.assertEqual(report, style)
        host = p.hooks('appearance ')[-1].split()
        self.assertEqual(host[1] == 'dark', style['dark'])
        self.assertEqual(rgb(host[2]), style['bg'], 'host surfaces match the page background')
        return hidden

    def shot(self, p, name):
        if not SHOTS:
            return
        os.makedirs(SHOTS, exist_ok=True)
        pump(1.0)  # fonts and the last paint
        window = self.x.main_window(p.proc.pid)
        path = os.path.join(SHOTS, name)
        subprocess.run(['import', '-window', str(window.id), path], check=True, timeout=30)
        print(f'\n     screenshot: {path}', file=sys.stderr)

    def test_follows_the_portal_at_start_live_and_while_hidden_without_a_reload(self):
        self.configure_gtk(prefer_dark=True)
        portal = self.serve_portal(1)
        p = self.watch()
        self.expect(p, DARK, 1)
        wait_for(lambda: self.x.viewable(p.proc.pid), 'window shown')
        self.shot(p, 'sign-in-dark.png')

        started = time.monotonic()
        portal.change(2)
        self.expect(p, LIGHT, 2)
        print(f'\n     prefer light reached the page after {time.monotonic() - started:.3f} s', file=sys.stderr)
        self.shot(p, 'sign-in-light.png')

        self.x.close(p.proc.pid)
        wait_for(lambda: not self.x.viewable(p.proc.pid), 'window hidden')
        portal.change(0)  # no preference: the user's GTK configuration (dark here) decides again
        self.assertTrue(self.expect(p, DARK, 3), 'changed while hidden')
        portal.change(2)
        self.assertTrue(self.expect(p, LIGHT, 4), 'changed while hidden')
        pump(0.5)
        self.assertEqual(len(self.styles(p)), 4, 'one report per change')
        self.assertEqual(len(p.hooks('load-finished')), 1, 'no reload')

    def test_an_older_portal_is_read_and_a_forced_theme_wins(self):
        self.serve_portal(1, read_one=False)
        p = self.watch()
        self.expect(p, DARK, 1)
        p.stop()

        light = self.watch(env={'GTK_THEME': 'Adwaita'})
        self.expect(light, LIGHT, 1)
        self.portal.change(1)
        pump(1.0)
        self.assertEqual(len(self.styles(light)), 1, 'the forced theme stays')
        light.stop()

        self.portal.change(2)
        dark = self.watch(env={'GTK_THEME': 'Adwaita:dark'})
        self.expect(dark, DARK, 1)

    def test_without_a_portal_the_start_is_unchanged_and_a_later_portal_is_followed(self):
        p = self.watch()
        self.expect(p, LIGHT, 1)
        self.serve_portal(1)
        self.expect(p, DARK, 2)
        p.stop()

        # No session bus at all: the GTK configuration decides, as before.
        self.configure_gtk(prefer_dark=True)
        alone = self.watch(env={'DBUS_SESSION_BUS_ADDRESS': 'unix:path=/nonexistent/bus'})
        self.expect(alone, DARK, 1)


def rgb(hex_colour):
    r, g, b = (int(hex_colour[i:i + 2], 16) for i in (1, 3, 5))
    return f'rgb({r}, {g}, {b})'


def main():
    global SHOTS
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    parser.add_argument('--shots')
    args, rest = parser.parse_known_args()
    base.PROGRAM = os.path.abspath(args.program)
    SHOTS = args.shots
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == '__main__':
    main()
