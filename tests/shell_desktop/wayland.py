#!/usr/bin/python3
"""The real program on Wayland, under GNOME's own compositor (mutter, headless, with a virtual
monitor), signed in against devservice: start, sign-in, the inbox, close hides, Ctrl+Q quits — the
keys typed through mutter's remote-desktop interface — and every way back to the window hands it
the desktop's activation token: a second start of either self, a notification's click and the
tray. The program's WAYLAND_DEBUG trace shows the token it was given in
xdg_activation_v1.activate(token, surface).

Runs inside scripts/with-desktop.sh (which also brings an X display the program does not use)."""
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import desktop_fakes as hi
import shell_desktop as sd

DISPLAY_NAME = 'kivora-test-wayland'
KEY = {'ctrl': 0xffe3, 'q': 0x71, 'w': 0x77}
SIGNED_IN_SCRIPT = sd.SIGN_IN_SCRIPT.replace(
    "if (!WAIT_FOR_DETAIL) return { signedIn, hidden };",
    "await until('inbox rows', () => document.querySelectorAll('.kv-msg[data-message-id]').length > 0);\n"
    "return { signedIn, hidden };")


class Mutter:
    """GNOME's compositor, headless, for the test class; its remote desktop types the keys."""

    def __init__(self, bus):
        self.runtime = tempfile.mkdtemp(prefix='kivora-wl-')
        os.chmod(self.runtime, 0o700)
        self.proc = subprocess.Popen(['mutter', '--headless', '--wayland', '--no-x11', '--virtual-monitor', '1400x900',
                                      f'--wayland-display={DISPLAY_NAME}'],
                                     env={**os.environ, 'XDG_RUNTIME_DIR': self.runtime}, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        hi.wait_for(lambda: os.path.exists(os.path.join(self.runtime, DISPLAY_NAME)), 'the Wayland socket', timeout=30)
        self.bus = bus
        self.session = None

    def env(self):
        return {'XDG_RUNTIME_DIR': self.runtime, 'WAYLAND_DISPLAY': DISPLAY_NAME, 'GDK_BACKEND': 'wayland',
                'WAYLAND_DEBUG': 'client', 'DISPLAY': None}

    def keys(self, *names):
        """Presses the keys in order and lets them go in reverse (a chord such as Ctrl+Q)."""
        if self.session is None:
            self.session = self.bus.call('org.gnome.Mutter.RemoteDesktop', '/org/gnome/Mutter/RemoteDesktop',
                                         'org.gnome.Mutter.RemoteDesktop', 'CreateSession')[0]
            self.bus.call('org.gnome.Mutter.RemoteDesktop', self.session, 'org.gnome.Mutter.RemoteDesktop.Session',
                          'Start')
        for pressed, order in ((True, names), (False, tuple(reversed(names)))):
            for name in order:
                self.bus.call('org.gnome.Mutter.RemoteDesktop', self.session, 'org.gnome.Mutter.RemoteDesktop.Session',
                              'NotifyKeyboardKeysym', hi.GLib.Variant('(ub)', (KEY[name], pressed)))

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        shutil.rmtree(self.runtime, ignore_errors=True)


def activations(program):
    """The tokens the program handed the compositor, in order."""
    return re.findall(r'xdg_activation_v1@\d+\.activate\("([^"]*)"', ''.join(program.stderr_lines))


@unittest.skipUnless(shutil.which('mutter'), 'mutter is not installed')
class WaylandTest(sd.SignedInDesktop):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.mutter = Mutter(cls.bus)

    @classmethod
    def tearDownClass(cls):
        cls.mutter.stop()

    def sign_in_on_wayland(self, env=None):
        self.bus.start_watcher()
        self.bus.capabilities = ['body', 'actions']
        service, p, token = self.sign_in(script=SIGNED_IN_SCRIPT, interval='120000',
                                         env={**self.mutter.env(), **(env or {})})
        return service, p, token

    def item(self):
        return hi.wait_for(lambda: self.bus.registrations and self.bus.registrations[-1][1], 'the tray item')

    def second_start(self, token):
        again = subprocess.run([hi.PROGRAM], env={**os.environ, 'HOME': self.tmp.name, 'XDG_ACTIVATION_TOKEN': token},
                               capture_output=True, timeout=40)
        self.assertEqual(again.returncode, 0)

    def test_every_way_back_hands_the_window_the_desktops_token(self):
        service, p, token = self.sign_in_on_wayland()
        # Started for the tray (at login): the tray brings it, with the token the host provides.
        item = self.item()
        self.bus.call(item, '/StatusNotifierItem', 'org.kde.StatusNotifierItem', 'ProvideXdgActivationToken',
                      hi.GLib.Variant('(s)', ('kv-token-tray',)))
        self.bus.call(item, '/StatusNotifierItem', 'org.kde.StatusNotifierItem', 'Activate', hi.GLib.Variant('(ii)', (0, 0)))
        hi.wait_for(lambda: 'kv-token-tray' in activations(p), 'the tray\'s token given to the compositor')
        res = self.first_result(p)
        self.assertEqual(res.get('signedIn'), sd.DEMO_EMAIL, res)

        # Close hides (Ctrl+W, as the close button), a second start brings it back with its token.
        mapped = len(p.hooks('window-mapped'))
        self.mutter.keys('ctrl', 'w')
        p.wait_hook('window-unmapped')
        self.second_start('kv-token-second-start')
        p.wait_hook('window-mapped', mapped + 1)
        hi.wait_for(lambda: 'kv-token-second-start' in activations(p), 'the launcher\'s token')

        # A phishing notification clicked: the server's ActivationToken comes just before.
        note = hi.wait_for(lambda: [n for n in self.bus.notifications if n[3].startswith('Phishing erkannt: ')],
                           'a phishing notification', timeout=60)[0]
        self.mutter.keys('ctrl', 'w')
        p.wait_hook('window-unmapped', 2)
        note_id = self.bus.notifications.index(note) + 1
        self.bus.notification_signal('ActivationToken', hi.GLib.Variant('(us)', (note_id, 'kv-token-notification')))
        self.bus.notification_signal('ActionInvoked', hi.GLib.Variant('(us)', (note_id, 'default')))
        hi.wait_for(lambda: 'kv-token-notification' in activations(p), 'the notification server\'s token')

        # The host's ContextMenu makes no window of its own that would keep the keyboard.
        self.bus.call(item, '/StatusNotifierItem', 'org.kde.StatusNotifierItem', 'ContextMenu',
                      hi.GLib.Variant('(ii)', (10, 10)))
        p.wait_hook('tray-context-menu left to the host')
        time.sleep(0.5)
        self.mutter.keys('ctrl', 'q')
        self.assertEqual(p.wait_exit(), 0)
        self.assertEqual(p.hooks('quit-key'), ['quit-key'])

    def test_the_background_self_carries_the_launchers_token_into_the_window(self):
        service, p, token = self.sign_in_on_wayland(env={'KIVORA_HIDDEN_UNLOAD_SECONDS': '3'})
        self.bus.call(self.item(), '/StatusNotifierItem', 'org.kde.StatusNotifierItem', 'Activate',
                      hi.GLib.Variant('(ii)', (0, 0)))
        self.first_result(p)
        self.mutter.keys('ctrl', 'w')
        p.wait_hook('window-unmapped')
        p.wait_hook('background-self', timeout=60)
        self.second_start('kv-token-from-the-background')
        p.wait_hook('become window')
        p.wait_hook('window built in place')
        hi.wait_for(lambda: 'kv-token-from-the-background' in activations(p), 'the token in the window\'s image')
        p.proc.send_signal(15)
        self.assertEqual(p.wait_exit(), 0)


if __name__ == '__main__':
    sd.run_suite()
