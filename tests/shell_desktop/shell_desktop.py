#!/usr/bin/python3
"""The shell inside the real program: sign in against devservice on loopback, hide the window in
the tray, and receive the desktop notification for a new dangerous mail from the inbox poller; on
the account page, switch start at login on and off (the XDG autostart entry) and open a portal page
in the default browser, which the test plays.

Runs inside scripts/with-desktop.sh (Xvfb + a private session bus), playing the notification server
like the host's integration test, whose helpers it reuses."""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'host_integration'))
import host_integration as hi  # noqa: E402

DEVSERVICE = None
DEMO_EMAIL = 'demo@kivora.example'
DEMO_PASSWORD = 'Kivora-Demo-2026'

# Pieces of the scripts that run in the page after it has loaded (KIVORA_TEST_SCRIPT, the body of
# an async function). SERVICE_ORIGIN, EMAIL and PASSWORD are filled in by page_script().
PRELUDE = r'''
const until = async (what, f, ms = 30000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = f();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out: ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
};
const host = window.kivoraHost;
if (!String(host.config.serviceBaseUrl).startsWith(SERVICE_ORIGIN)) return { skip: 'service URL override not supported: ' + host.config.serviceBaseUrl };
try {
  await host.invoke('settings_open', {});
} catch (e) {
  return { skip: 'no settings store in the host: ' + e.message };
}
await host.invoke('settings_put', { key: 'kv_tour_seen', value: '1' });
'''

# Signs in through the sign-in view as a user would; ends the script with the alert's text when
# the sign-in fails.
SIGN_IN = r'''
await until('sign-in view', () => document.querySelector('#kv-email'));
const type = (sel, value) => {
  const el = document.querySelector(sel);
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
};
type('#kv-email', EMAIL);
type('#kv-pw', PASSWORD);
await new Promise((r) => setTimeout(r, 50));
document.querySelector('form').requestSubmit();
await until('signed in', () => document.querySelector('.kv-topbar-signout') || document.querySelector('[role="alert"]'));
if (document.querySelector('[role="alert"]')) return { error: document.querySelector('[role="alert"]').textContent };
'''

# A fast poll interval, then the sign-in; reports who is signed in and whether the page is hidden.
SIGN_IN_SCRIPT = PRELUDE + r'''
await host.invoke('settings_put', { key: 'kv_poll_interval_ms', value: '1000' });
''' + SIGN_IN + r'''
return { signedIn: document.querySelector('.kv-topbar-who').textContent, hidden: document.hidden };
'''

# Opens the account page from the navigation and waits for its app settings card.
OPEN_ACCOUNT = r'''
// "Konto" is a tab, or an entry of the "Mehr" menu when the window is too narrow for all of them.
const konto = () => [...document.querySelectorAll('[role="tab"], [role="menuitem"]')].find((e) => e.textContent === 'Konto');
const more = () => document.querySelector('.kv-nav-more');
await until('navigation', () => konto() || more());
if (!konto()) more().click();
(await until('the "Konto" entry', konto)).click();
await until('app settings', () => document.querySelector('.kv-acct-toggle'));
const toggle_text = () => document.querySelector('.kv-acct-toggle').textContent;
const click_toggle = async (want) => {
  document.querySelector('.kv-acct-toggle').click();
  await until('start at login ' + want, () => toggle_text() === want);
};
'''

# First run: signs in, switches start at login on and reports the card's texts.
AUTOSTART_ON_SCRIPT = PRELUDE + SIGN_IN + OPEN_ACCOUNT + r'''
const out = {
  title: document.querySelector('#kv-acct-autostart-title').textContent,
  version: document.querySelector('.kv-acct-foot .kv-subtle').textContent,
  before: toggle_text(),
};
await click_toggle('Aktiv ✓');
return out;
'''

# Second run (the session is restored): switches start at login off and opens a portal page.
AUTOSTART_OFF_SCRIPT = PRELUDE + OPEN_ACCOUNT + r'''
const before = toggle_text();
await click_toggle('Aktivieren');
const portal = [...document.querySelectorAll('.kv-acct-link')].find((b) => b.textContent.startsWith('Plan und Rechnungen'));
portal.click();
return { before };
'''


def page_script(text, service, email=None):
    text = text.replace('SERVICE_ORIGIN', json.dumps(service.url))
    return text.replace('EMAIL', json.dumps(email)).replace('PASSWORD', json.dumps(DEMO_PASSWORD))


class Devservice:
    def __init__(self, program):
        self.proc = subprocess.Popen([program, '--port', '0', '--db', ':memory:', '--seed', 'demo', '--test-mode'],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.url = None
        self.log = []
        ready = threading.Event()

        def read():
            for line in self.proc.stdout:
                self.log.append(line)
                m = re.search(r'devservice listening on (http://127\.0\.0\.1:\d+)', line)
                if m and not self.url:
                    self.url = m.group(1)
                    ready.set()

        threading.Thread(target=read, daemon=True).start()
        if not ready.wait(20):
            self.stop()
            raise RuntimeError('devservice did not start:\n' + ''.join(self.log))
        self.base = f'{self.url}/wp-json/solvane-kivora/v1/'

    def api(self, method, path, token=None, body=None):
        req = urllib.request.Request(self.base + path, method=method, data=json.dumps(body).encode() if body else None)
        if body:
            req.add_header('Content-Type', 'application/json')
        if token:
            req.add_header('Authorization', f'Bearer {token}')
        try:
            with urllib.request.urlopen(req, timeout=20) as res:
                return json.loads(res.read().decode())
        except urllib.error.HTTPError as e:  # a mailbox that cannot be pulled answers with an error
            return json.loads(e.read().decode() or 'null')

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        self.proc.stdout.close()


class ShellDesktopTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bus = hi.Bus()
        cls.x = hi.X11()

    def setUp(self):
        self.bus.notifications.clear()  # the bus is shared: notifications of an earlier test do not count
        self.tmp = tempfile.TemporaryDirectory(prefix='kivora-shell-')
        self.addCleanup(self.tmp.cleanup)
        self.start_keyring()

    def start_keyring(self):
        """An unlocked Secret Service for the session tokens, as a desktop session has one. Without
        it the bus would start a locked keyring on demand, whose unlock prompt nobody answers."""
        home = self.tmp.name
        env = {**os.environ, 'HOME': home, 'XDG_DATA_HOME': os.path.join(home, 'data'),
               'XDG_RUNTIME_DIR': os.path.join(home, 'run')}
        os.makedirs(env['XDG_DATA_HOME'], exist_ok=True)
        os.makedirs(env['XDG_RUNTIME_DIR'], mode=0o700, exist_ok=True)
        keyring = subprocess.Popen(['gnome-keyring-daemon', '--foreground', '--unlock', '--components=secrets'],
                                   env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        keyring.stdin.write(b'pw\n')
        keyring.stdin.close()

        def stop():
            keyring.terminate()
            keyring.wait(10)

        self.addCleanup(stop)

        def owned():
            reply = self.bus.conn.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                            'NameHasOwner', hi.GLib.Variant('(s)', ('org.freedesktop.secrets',)),
                                            None, hi.Gio.DBusCallFlags.NONE, -1, None)
            return reply.unpack()[0]

        hi.wait_for(owned, 'the keyring on the session bus', timeout=15)

    def start(self, *args, env=None, script=None):
        path = os.path.join(self.tmp.name, 'script.js')
        with open(path, 'w', encoding='utf-8') as f:
            f.write(script)
        p = hi.Program(list(args), self.tmp.name, {**(env or {}), 'KIVORA_TEST_SCRIPT': path})
        self.addCleanup(p.stop)
        return p

    def script_result(self, program):
        line = program.wait_hook('script-', timeout=90)[0]
        self.assertTrue(line.startswith('script-result '), line)
        return json.loads(line[len('script-result '):])

    def test_dangerous_mail_notifies_while_the_window_is_in_the_tray(self):
        service = Devservice(DEVSERVICE)
        self.addCleanup(service.stop)
        p = self.start('--minimized', env={'KIVORA_SERVICE_URL': service.base},
                       script=page_script(SIGN_IN_SCRIPT, service, DEMO_EMAIL))
        res = self.script_result(p)
        if 'skip' in res:
            self.skipTest(res['skip'])
        self.assertNotIn('error', res, res)
        self.assertIn(DEMO_EMAIL, res['signedIn'])
        self.assertFalse(self.x.viewable(p.proc.pid), 'the window stays in the tray')

        def phishing():
            return [n for n in self.bus.notifications if n[3].startswith('Phishing erkannt: ')]

        # The first cycle announces the dangerous mails already listed (no seeding at the first start).
        token = service.api('POST', 'mobile/login', body={'email': DEMO_EMAIL, 'password': DEMO_PASSWORD,
                                                          'platform': 'web', 'device_name': 'test'})['access_token']
        listed = service.api('GET', 'inbox/messages?per_page=25', token)['items']
        at_start = [m for m in listed if m.get('scan_verdict') == 'dangerous']
        hi.wait_for(lambda: len(phishing()) >= len(at_start), 'notifications of the first cycle')
        hi.pump(1.5)
        before = len(phishing())
        self.assertEqual(before, len(at_start))

        seen = {m['id'] for m in listed}
        fresh = []
        for _ in range(8):
            for account in service.api('GET', 'accounts', token)['items']:
                service.api('POST', f"accounts/{account['id']}/pull", token)
            items = service.api('GET', 'inbox/messages?per_page=25', token)['items']
            fresh = [m for m in items if m['id'] not in seen and m.get('scan_verdict') == 'dangerous']
            if fresh:
                break
            seen |= {m['id'] for m in items}
        self.assertTrue(fresh, 'the demo corpus brought no dangerous mail')
        expected = [(f"Phishing erkannt: {m.get('from_name') or m.get('from_addr') or 'Unbekannter Absender'}",
                     m.get('subject') or '(kein Betreff)') for m in fresh]
        hi.wait_for(lambda: len(phishing()) >= before + len(expected), 'notification of the new mail')
        hi.pump(2.5)  # more ticks: nothing twice
        got = [(n[3], n[4]) for n in phishing()[before:]]
        self.assertEqual(got, expected)
        self.assertFalse(self.x.viewable(p.proc.pid))

    def test_account_page_switches_start_at_login_and_opens_the_portal_in_the_browser(self):
        service = Devservice(DEVSERVICE)
        self.addCleanup(service.stop)
        opened = hi.fake_default_program(self.tmp.name)
        entries = os.path.join(self.tmp.name, 'config', 'autostart')
        env = {'KIVORA_SERVICE_URL': service.base}

        first = self.start(env=env, script=page_script(AUTOSTART_ON_SCRIPT, service, DEMO_EMAIL))
        res = self.script_result(first)
        if 'skip' in res:
            self.skipTest(res['skip'])
        self.assertNotIn('error', res, res)
        self.assertEqual(res['title'], 'Beim Anmelden automatisch starten')
        self.assertRegex(res['version'], r'^Kivora Desktop · Version \d+\.\d+\.\d+$')
        self.assertEqual(res['before'], 'Aktivieren')
        names = os.listdir(entries)
        self.assertEqual(len(names), 1, names)
        with open(os.path.join(entries, names[0]), encoding='utf-8') as f:
            entry = f.read()
        self.assertRegex(entry, r'(?m)^Exec=.*kivora.* --minimized$')
        self.assertNotRegex(entry, r'(?m)^(Hidden=true|X-GNOME-Autostart-enabled=false)$')
        first.stop()

        second = self.start(env=env, script=page_script(AUTOSTART_OFF_SCRIPT, service))
        res = self.script_result(second)
        self.assertEqual(res['before'], 'Aktiv ✓', 'the state is read back from the entry')
        self.assertEqual(os.listdir(entries), [])
        hi.wait_for(lambda: hi.read_lines(opened), 'the browser to be asked')
        self.assertEqual(hi.read_lines(opened), [f'{service.url}/portal/plan'])


def main():
    global DEVSERVICE
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    parser.add_argument('--devservice', required=True)
    args, rest = parser.parse_known_args()
    hi.PROGRAM = os.path.abspath(args.program)
    DEVSERVICE = os.path.abspath(args.devservice)
    result = unittest.main(argv=[sys.argv[0], *rest], exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    # ctest shows a test whose host cannot run it yet as skipped, not as passed.
    sys.exit(77 if result.skipped and result.testsRun == len(result.skipped) else 0)


if __name__ == '__main__':
    main()
