#!/usr/bin/python3
"""The shell inside the real program: sign in against devservice on loopback, hide the window in
the tray, and receive the desktop notification for a new dangerous mail from the inbox poller; and
the new customer's road from sign-in through the first-mailbox wizard to a protected inbox.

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
NEW_EMAIL = 'neu@kivora.example'

# Runs in the page after it has loaded. Prepares the settings store (a fast poll interval, no
# tour), signs in through the sign-in view as a user would, and reports the outcome.
SIGN_IN_STEPS = r'''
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
await host.invoke('settings_put', { key: 'kv_poll_interval_ms', value: '1000' });
await host.invoke('settings_put', { key: 'kv_tour_seen', value: '1' });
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
await until('signed in', () => document.querySelector('.kv-topbar-right') || document.querySelector('[role="alert"]'));
const alert = document.querySelector('[role="alert"]');
if (alert) return { error: alert.textContent };
'''
SIGN_IN_SCRIPT = SIGN_IN_STEPS + r'''
return { signedIn: document.querySelector('.kv-topbar-right').textContent, hidden: document.hidden };
'''

# After signing in as a customer without a mailbox: connects one through the wizard as a user
# would (the address, then the password for the server the lookup found) and waits for the inbox.
WIZARD_SCRIPT = SIGN_IN_STEPS + r'''
const failed = () => document.querySelector('[role="alert"]');
const submit = async () => {
  await new Promise((r) => setTimeout(r, 50));
  document.querySelector('form').requestSubmit();
};
await until('the first-mailbox wizard', () => document.querySelector('#kv-setup-email'));
const title = document.querySelector('.kv-title').textContent;
type('#kv-setup-email', MAILBOX);
await submit();
await until('step 2', () => document.querySelector('#kv-setup-pw') || failed());
if (failed()) return { error: failed().textContent };
const found = document.querySelector('.kv-wizard-found').textContent;
type('#kv-setup-pw', 'mein-Postfach-1');
await submit();
await until('the connection test', () => document.body.textContent.includes('Verbindung steht') || failed());
if (failed()) return { error: failed().textContent };
await until('the inbox', () => document.querySelectorAll('.kv-msg[data-message-id]').length > 0);
return {
  title,
  found,
  rows: document.querySelectorAll('.kv-msg[data-message-id]').length,
  dangerous: document.querySelectorAll('.kv-msg[data-message-id] .kv-badge-dangerous').length,
  navigation: [...document.querySelectorAll('.kv-topbar [role="tab"]')].map((t) => t.textContent),
};
'''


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
        script = (SIGN_IN_SCRIPT.replace('SERVICE_ORIGIN', json.dumps(service.url))
                  .replace('EMAIL', json.dumps(DEMO_EMAIL)).replace('PASSWORD', json.dumps(DEMO_PASSWORD)))
        p = self.start('--minimized', env={'KIVORA_SERVICE_URL': service.base}, script=script)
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

    def test_new_customer_connects_a_mailbox_with_the_wizard_and_sees_the_inbox(self):
        service = Devservice(DEVSERVICE)
        self.addCleanup(service.stop)
        script = (WIZARD_SCRIPT.replace('SERVICE_ORIGIN', json.dumps(service.url))
                  .replace('EMAIL', json.dumps(NEW_EMAIL)).replace('PASSWORD', json.dumps(DEMO_PASSWORD))
                  .replace('MAILBOX', json.dumps('Neu@kivora.example')))
        p = self.start(env={'KIVORA_SERVICE_URL': service.base}, script=script)
        res = self.script_result(p)
        if 'skip' in res:
            self.skipTest(res['skip'])
        self.assertNotIn('error', res, res)
        self.assertEqual(res['title'], 'Erstes Postfach einrichten')
        self.assertEqual(res['found'], '✓Provider automatisch erkannt: imap.kivora.example:993 (SSL) · Quelle: autoconfig')
        self.assertGreaterEqual(res['rows'], 5)
        self.assertGreater(res['dangerous'], 0)
        self.assertIn('Postfächer', res['navigation'])
        self.assertTrue(self.x.viewable(p.proc.pid))

        token = service.api('POST', 'mobile/login', body={'email': NEW_EMAIL, 'password': DEMO_PASSWORD,
                                                          'platform': 'web', 'device_name': 'test'})['access_token']
        accounts = service.api('GET', 'accounts', token)['items']
        self.assertEqual([(a['username'], a['label'], a['last_test_ok']) for a in accounts],
                         [('Neu@kivora.example', 'kivora.example', 1)])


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
