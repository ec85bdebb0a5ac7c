#!/usr/bin/python3
"""The shell inside the real program: sign in against devservice on loopback, hide the window in
the tray, and receive the desktop notification for a new dangerous mail from the inbox poller; open
or quarantine it from the notification, and see the tray ask for attention meanwhile; on the
account page, switch start at login on and off (the XDG autostart entry) and open a portal page in
the default browser, which the test plays; and the new customer's road from sign-in through the
first-mailbox wizard to a protected inbox.

Runs inside scripts/with-desktop.sh (Xvfb + a private session bus), playing the notification server
like the host's integration test, whose helpers it reuses."""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.error
import urllib.request

import desktop_fakes as hi  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DEVSERVICE = None
DEMO_EMAIL = 'demo@kivora.example'
DEMO_PASSWORD = 'Kivora-Demo-2026'
NEW_EMAIL = 'neu@kivora.example'

# Pieces of the scripts that run in the page after it has loaded (KIVORA_TEST_SCRIPT, the body of
# an async function). SERVICE_ORIGIN, EMAIL and PASSWORD are filled in by page_script(),
# WAIT_FOR_DETAIL by sign_in().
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
await until('signed in', () => document.querySelector('.kv-topbar-signout') || document.querySelector('[role="alert"] > div'));
if (document.querySelector('[role="alert"] > div')) return { error: document.querySelector('[role="alert"] > div').textContent };
'''

# A poll interval (INTERVAL, 1 s unless a test says), then the sign-in; reports who is signed in
# and whether the page is hidden.
SIGN_IN_SCRIPT = PRELUDE + r'''
await host.invoke('settings_put', { key: 'kv_poll_interval_ms', value: INTERVAL });
''' + SIGN_IN + r'''
const signedIn = document.querySelector('.kv-topbar-who').textContent;
const hidden = document.hidden;
if (!WAIT_FOR_DETAIL) return { signedIn, hidden };
// The test clicks a notification meanwhile: the message's detail shows.
await until('the detail of the clicked mail', () => {
  const title = document.querySelector('.kv-title');
  return title && title.textContent === 'Nachricht' && document.querySelector('main .kv-msg-avatar');
}, 120000);
return { signedIn, hidden, detail: document.querySelector('main').textContent, visible: !document.hidden };
'''

# The page of either image of the program. The first signs in; the page that comes back after the
# program put it away waits for the detail of the mail a notification's click opened.
EITHER_PAGE_SCRIPT = PRELUDE + r'''
await until('a view', () => document.querySelector('#kv-email') || document.querySelector('.kv-topbar-signout'));
if (document.querySelector('#kv-email')) {
  await host.invoke('settings_put', { key: 'kv_poll_interval_ms', value: '1000' });
''' + SIGN_IN + r'''
  return { phase: 'signed in', hidden: document.hidden };
}
await until('the detail of the clicked mail', () => {
  const title = document.querySelector('.kv-title');
  return title && title.textContent === 'Nachricht' && document.querySelector('main .kv-msg-avatar');
}, 60000);
return { phase: 'back', detail: document.querySelector('main').textContent, visible: !document.hidden };
'''

# The first page signs in and goes to "Absender"; the page that comes back after the program put it
# away reports the view it opens and whether the sign-in view showed on the way.
VIEW_LEFT_SCRIPT = PRELUDE + r'''
await until('a view', () => document.querySelector('#kv-email') || document.querySelector('.kv-topbar-signout'));
if (document.querySelector('#kv-email')) {
''' + SIGN_IN + r'''
  const tab = (label) => [...document.querySelectorAll('.kv-topbar [role="tab"]')].find((e) => e.textContent === label);
  (await until('the "Absender" tab', () => tab('Absender'))).click();
  await until('the senders view', () => tab('Absender').getAttribute('aria-selected') === 'true');
  return { phase: 'signed in' };
}
const selected = () => document.querySelector('.kv-topbar [role="tab"][aria-selected="true"]');
await until('the navigation', selected, 30000);
return { phase: 'back', view: selected().textContent, heading: document.querySelector('main h1')?.textContent };
'''

# The first page signs in and waits for the inbox's rows; the page that comes back reports which
# calls to the service went out before its first rows, and whether the rows then shown stay the
# same elements once the service's answer has come in behind them.
HELD_INBOX_SCRIPT = PRELUDE + r'''
await until('a view', () => document.querySelector('#kv-email') || document.querySelector('.kv-topbar-signout'));
if (document.querySelector('#kv-email')) {
''' + SIGN_IN + r'''
  await until('the inbox rows', () => document.querySelector('.kv-msg[data-message-id]'));
  return { phase: 'signed in' };
}
const row = await until('the inbox rows', () => document.querySelector('.kv-msg[data-message-id]'));
const mark = await until('the rows mark', () => performance.getEntriesByName('kivora:inbox-rows')[0]);
const calls = () => performance.getEntriesByType('resource').filter((e) => e.name.startsWith(SERVICE_ORIGIN));
await until('the inbox asked again', () => calls().some((e) => e.name.includes('inbox/messages') && e.responseEnd > 0));
await new Promise((r) => setTimeout(r, 300));
return {
  phase: 'back',
  before: calls().filter((e) => e.startTime < mark.startTime).map((e) => e.name),
  after: [...new Set(calls().map((e) => new URL(e.name).pathname.split('/v1/')[1]))].sort(),
  same_row: row.isConnected && row === document.querySelector('.kv-msg[data-message-id]'),
  error: document.querySelector('main [role="alert"] > div')?.textContent ?? null,
};
'''

# Signs in, then reads the scanner each time it shows one of EXPECTED (in that order): its fields,
# its lines and where the focus is.
SCAN_WAYS_SCRIPT = PRELUDE + SIGN_IN + r'''
const value = (sel) => document.querySelector(sel)?.value ?? null;
const fields = () => ({
  url: value('#kv-scan-url'), from: value('#kv-scan-from'), subject: value('#kv-scan-subject'), body: value('#kv-scan-body'),
  error: document.querySelector('.kv-scan-error [role="alert"] > div')?.textContent ?? null,
  focus: document.activeElement?.textContent ?? '',
});
const seen = [];
for (const expected of EXPECTED) {
  const f = await until('the scanner with ' + expected, () => {
    const f = fields();
    return JSON.stringify(f).includes(expected) && f;
  }, 40000);
  await new Promise((r) => setTimeout(r, 200));
  seen.push({ ...f, focus: document.activeElement?.textContent ?? '' });
}
return { seen };
'''

# The first page signs in; the page that comes back reports the scanner's fields once it shows them.
SCAN_AFTER_SHED_SCRIPT = PRELUDE + r'''
await until('a view', () => document.querySelector('#kv-email') || document.querySelector('.kv-topbar-signout'));
if (document.querySelector('#kv-email')) {
''' + SIGN_IN + r'''
  return { phase: 'signed in' };
}
const from = await until('the filled scanner', () => document.querySelector('#kv-scan-from')?.value);
await new Promise((r) => setTimeout(r, 300));  // the focus follows the filled form
return { phase: 'back', from, subject: document.querySelector('#kv-scan-subject').value, focus: document.activeElement?.textContent ?? '' };
'''

# Signs in, then out through the top bar, as a user would.
SIGN_IN_THEN_OUT_SCRIPT = PRELUDE + r'''
await host.invoke('settings_put', { key: 'kv_poll_interval_ms', value: INTERVAL });
''' + SIGN_IN + r'''
await new Promise((r) => setTimeout(r, 1500));  // a cycle or two of the alarm bell
document.querySelector('.kv-topbar-signout').click();
await until('the sign-in view', () => document.querySelector('#kv-email'), 15000);
return { signedOut: true };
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

# After signing in as a customer without a mailbox: connects one through the wizard as a user
# would (the address, then the password for the server the lookup found) and waits for the inbox.
WIZARD_SCRIPT = PRELUDE + SIGN_IN + r'''
const failed = () => document.querySelector('[role="alert"] > div');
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
  navigation: document.querySelector('.kv-topbar [role="tab"]') !== null,
};
'''


def page_script(text, service, email=None, interval='1000'):
    text = text.replace('SERVICE_ORIGIN', json.dumps(service.url)).replace('INTERVAL', json.dumps(interval))
    return text.replace('EMAIL', json.dumps(email)).replace('PASSWORD', json.dumps(DEMO_PASSWORD))


QUARANTINED = 'In Quarantäne verschoben — 24 h rückgängig machbar unter Aktionen'


def rated(m):
    return bool(m.get('scan_verdict')) and m.get('scan_status') not in ('pending', 'scanning')


def sender(m):
    return m.get('from_name') or m.get('from_addr') or 'Unbekannter Absender'


def expected_notifications(dangerous):
    """What one cycle shows for its new dangerous mails, newest first: each one for up to three, else
    the three newest and a summary of the rest."""
    singles = [(f'Phishing erkannt: {sender(m)}', m.get('subject') or '(kein Betreff)') for m in dangerous[:3]]
    if len(dangerous) <= 3:
        return singles
    rest = dangerous[3:]
    names = list(dict.fromkeys(sender(m) for m in rest))
    word = 'Mail' if len(rest) == 1 else 'Mails'
    body = ', '.join(names[:3]) + (' …' if len(names) > 3 else '')
    return singles + [(f'+{len(rest)} weitere gefährliche {word}', body)]


class Devservice:
    def __init__(self, program):
        self.proc = subprocess.Popen([program, '--port', '0', '--db', ':memory:', '--seed', 'demo', '--test-mode',
                                      '--log-requests'],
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

    def requests(self, method, path):
        """The answers the service gave to `method path` (below the base path), by status."""
        line = re.compile(rf'request: {method} {re.escape(self.base[len(self.url):] + path)} (\d+)')
        return [int(m.group(1)) for m in map(line.search, list(self.log)) if m]

    def api(self, method, path, token=None, body=None):
        req = urllib.request.Request(path if path.startswith('http') else self.base + path, method=method, data=json.dumps(body).encode() if body else None)
        # The test routes take only JSON, also for a DELETE without a body.
        if body or method == 'DELETE':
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


class SignedInDesktop(unittest.TestCase):
    """The desktop of these suites: the private bus and display, an unlocked keyring, devservice,
    and the program signed in through its page. Holds no tests of its own."""

    @classmethod
    def setUpClass(cls):
        cls.bus = hi.Bus()
        cls.x = hi.X11()

    def setUp(self):
        self.bus.reset()
        self.addCleanup(self.bus.stop_watcher)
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

    def script_result(self, program, n=1):
        line = program.wait_hook('script-', n, timeout=90)[n - 1]
        self.assertTrue(line.startswith('script-result '), line)
        return json.loads(line[len('script-result '):])

    def first_result(self, program):
        """The result of the first page's script; the test is skipped where the program cannot run it."""
        res = self.script_result(program)
        if 'skip' in res:
            self.skipTest(res['skip'])
        return res

    def sign_in(self, wait_for_detail=False, interval='1000', env=None, script=None):
        service = Devservice(DEVSERVICE)
        self.addCleanup(service.stop)
        script = page_script(script or SIGN_IN_SCRIPT, service, DEMO_EMAIL, interval).replace(
            'WAIT_FOR_DETAIL', json.dumps(wait_for_detail))
        p = self.start('--minimized', env={'KIVORA_SERVICE_URL': service.base, **(env or {})}, script=script)
        token = service.api('POST', 'mobile/login', body={'email': DEMO_EMAIL, 'password': DEMO_PASSWORD,
                                                          'platform': 'web', 'device_name': 'test'})['access_token']
        return service, p, token

    def phishing(self):
        return [n for n in self.bus.notifications if n[3].startswith(('Phishing erkannt: ', '+'))]

    def first_cycle(self, service, token):
        """The first cycle announces the dangerous mails already listed (no seeding at the first
        start), summed up beyond three."""
        listed = service.api('GET', 'inbox/messages?per_page=25', token)['items']
        at_start = [m for m in listed if rated(m) and m['scan_verdict'] == 'dangerous']
        expected = expected_notifications(at_start)
        hi.wait_for(lambda: len(self.phishing()) >= len(expected), 'notifications of the first cycle', timeout=90)
        hi.pump(1.5)
        self.assertEqual([(n[3], n[4]) for n in self.phishing()], expected)
        return listed, at_start

    def pull_until_dangerous(self, service, token, listed):
        """Pulls one mailbox at a time (one request, so the poller sees its mails together) until
        new dangerous mail is listed; gives it, newest first."""
        seen = {m['id'] for m in listed if rated(m)}
        accounts = [a['id'] for a in service.api('GET', 'accounts', token)['items'] if a.get('status') == 'active']
        for i in range(12):
            service.api('POST', f'accounts/{accounts[i % len(accounts)]}/pull', token)
            items = service.api('GET', 'inbox/messages?per_page=25', token)['items']
            fresh = [m for m in items if m['id'] not in seen and rated(m) and m['scan_verdict'] == 'dangerous']
            if fresh:
                return fresh
            seen |= {m['id'] for m in items if rated(m)}
        self.fail('the demo corpus brought no dangerous mail')


class ShellDesktopTest(SignedInDesktop):
    def test_dangerous_mail_notifies_while_the_window_is_in_the_tray(self):
        service, p, token = self.sign_in()
        res = self.first_result(p)
        self.assertNotIn('error', res, res)
        self.assertIn(DEMO_EMAIL, res['signedIn'])
        self.assertFalse(self.x.viewable(p.proc.pid), 'the window stays in the tray')

        listed, at_start = self.first_cycle(service, token)
        self.assertGreater(len(at_start), 3, 'the demo inbox shows the summary')
        self.assertLessEqual(len(self.phishing()), 4)
        phishing = self.phishing
        before = len(phishing())

        fresh = self.pull_until_dangerous(service, token, listed)
        expected = expected_notifications(fresh)
        hi.wait_for(lambda: len(phishing()) >= before + len(expected), 'notification of the new mail')
        hi.pump(2.5)  # more ticks: nothing twice
        got = [(n[3], n[4]) for n in phishing()[before:]]
        self.assertEqual(got, expected)
        self.assertFalse(self.x.viewable(p.proc.pid))

    def item_props(self, item):
        return self.bus.call(item, '/StatusNotifierItem', 'org.freedesktop.DBus.Properties', 'GetAll',
                             hi.GLib.Variant('(s)', ('org.kde.StatusNotifierItem',)))[0]

    def test_open_or_quarantine_from_the_notification_while_the_tray_asks_for_attention(self):
        self.bus.capabilities = ['body', 'actions']
        self.bus.start_watcher()
        service, p, token = self.sign_in(wait_for_detail=True)
        _, at_start = self.first_cycle(service, token)
        notes = self.phishing()
        # A mail the service has already moved into quarantine (above the mailbox's threshold) offers
        # no quarantine.
        buttons = [['default', 'Öffnen', 'open', 'Öffnen'] + ([] if m.get('quarantine_action_id') else
                                                              ['quarantine', 'In Quarantäne']) for m in at_start[:3]]
        self.assertEqual([n[5] for n in notes], buttons + [['default', 'Öffnen']])
        item = hi.wait_for(lambda: self.bus.registrations and self.bus.registrations[-1][1], 'tray item')
        hi.wait_for(lambda: self.item_props(item)['Status'] == 'NeedsAttention', 'the tray asking for attention')
        self.assertEqual(self.item_props(item)['ToolTip'][2], f'Kivora — {len(at_start)} neue gefährliche Mails')

        def notification_id(note):
            return self.bus.notifications.index(note) + 1  # the id our server gave it

        # "In Quarantäne": the service quarantines the mail and a confirmation follows; the window
        # stays in the tray and the mail no longer waits.
        first = next(i for i, m in enumerate(at_start[:3]) if not m.get('quarantine_action_id'))
        second = next(i for i in range(3) if i != first)
        self.bus.notification_signal('ActionInvoked', hi.GLib.Variant('(us)', (notification_id(notes[first]), 'quarantine')))
        first, second = at_start[first], (at_start[second], notes[second])
        confirmation = hi.wait_for(lambda: [n for n in self.bus.notifications if n[3] == QUARANTINED], 'confirmation')
        self.assertEqual(confirmation[0][4], first['subject'])
        record = service.api('GET', f"inbox/messages/{first['id']}", token)
        self.assertTrue((record.get('item') or record).get('quarantine_action_id'), record)
        self.assertFalse(self.x.viewable(p.proc.pid))
        hi.wait_for(lambda: self.item_props(item)['ToolTip'][2] == f'Kivora — {len(at_start) - 1} neue gefährliche Mails',
                    'one mail fewer waiting')

        # A click on the second: the window comes up with that message's detail, and nothing waits.
        second, second_note = second
        self.bus.notification_signal('ActionInvoked', hi.GLib.Variant('(us)', (notification_id(second_note), 'default')))
        hi.wait_for(lambda: self.x.viewable(p.proc.pid), 'the window shown by the click')
        res = self.script_result(p)
        self.assertNotIn('error', res, res)
        self.assertIn(second['subject'], res['detail'])
        self.assertTrue(res['visible'])
        props = self.item_props(item)
        self.assertEqual((props['Status'], props['ToolTip'][2]), ('Active', hi.TOOLTIP))

    def test_a_refused_token_is_renewed_once_by_the_host_and_polling_goes_on(self):
        service, p, _ = self.sign_in()
        res = self.first_result(p)
        self.assertNotIn('error', res, res)
        service.api('POST', f'{service.url}/dev/expire-tokens', body={'now': True})
        polls_before = len(service.requests('GET', 'inbox/messages'))
        p.wait_hook('session-refresh', timeout=30)
        hi.wait_for(lambda: service.requests('GET', 'inbox/messages')[polls_before:].count(200) >= 2,
                    'polls answered with the new pair', timeout=30)
        self.assertEqual(service.requests('POST', 'mobile/refresh'), [200], 'one refresh, and the host made it')
        self.assertEqual(len(p.hooks('session-refresh')), 1)

    def web_processes(self, pid):
        def comm(child):
            try:
                with open(f'/proc/{child}/comm', encoding='utf-8') as f:
                    return f.read().strip()
            except OSError:
                return ''
        return [c for c in hi.child_processes(pid) if comm(c).startswith('WebKit')]

    def notification_id(self, note):
        return self.bus.notifications.index(note) + 1  # the id our server gave it

    def registered_items(self):
        """How many registrations the tray watcher has had; at least the first image's."""
        hi.wait_for(lambda: self.bus.registrations, 'tray item')
        return len(self.bus.registrations)

    def item_of_next_self(self, before):
        """The tray item of the program's next image: each image registers it anew under the same
        name, which answers only once that image has it."""
        return hi.wait_for(lambda: len(self.bus.registrations) > before and self.bus.registrations[-1][1],
                           'the tray item of the next self')

    def test_with_the_page_put_away_the_alarm_bell_rings_quarantines_and_opens_as_before(self):
        self.bus.capabilities = ['body', 'actions']
        self.bus.start_watcher()
        service, p, token = self.sign_in(script=EITHER_PAGE_SCRIPT, env={'KIVORA_HIDDEN_UNLOAD_SECONDS': '5'})
        res = self.first_result(p)
        self.assertEqual(res.get('phase'), 'signed in', res)
        before = self.registered_items()
        listed, at_start = self.first_cycle(service, token)
        notes = self.phishing()

        # Hidden for five seconds: the same process goes on as the background self, without a web
        # page or any process of WebKit.
        pid = p.proc.pid
        p.wait_hook('background-self', timeout=30)
        hi.wait_for(lambda: not self.web_processes(pid), 'the web processes gone')
        self.assertEqual(p.proc.poll(), None)
        item = self.item_of_next_self(before)

        # New dangerous mail rings; what rang before does not ring again.
        fresh = self.pull_until_dangerous(service, token, listed)
        expected = expected_notifications(fresh)
        hi.wait_for(lambda: len(self.phishing()) >= len(notes) + len(expected), 'the new mail announced')
        hi.pump(2.5)
        self.assertEqual([(n[3], n[4]) for n in self.phishing()[len(notes):]], expected)
        waiting = len(at_start) + len(fresh)
        hi.wait_for(lambda: self.item_props(item)['ToolTip'][2] == f'Kivora — {waiting} neue gefährliche Mails',
                    'the tray counting both')

        # "In Quarantäne" on a notification the window's self showed: quarantined without a page.
        first = next(i for i, m in enumerate(at_start[:3]) if not m.get('quarantine_action_id'))
        self.bus.notification_signal('ActionInvoked', hi.GLib.Variant('(us)', (self.notification_id(notes[first]), 'quarantine')))
        confirmation = hi.wait_for(lambda: [n for n in self.bus.notifications if n[3] == QUARANTINED], 'confirmation')
        self.assertEqual(confirmation[0][4], at_start[first]['subject'])
        record = service.api('GET', f"inbox/messages/{at_start[first]['id']}", token)
        self.assertTrue((record.get('item') or record).get('quarantine_action_id'), record)
        self.assertFalse(self.x.viewable(pid))
        self.assertEqual(p.hooks('become window'), [])

        # A click on the new mail's notification: the window comes back with that mail's detail,
        # signed in, and what waited is seen.
        note = self.phishing()[len(notes)]
        before = len(self.bus.registrations)
        self.bus.notification_signal('ActionInvoked', hi.GLib.Variant('(us)', (self.notification_id(note), 'default')))
        res = self.script_result(p, 2)
        self.assertEqual(res.get('phase'), 'back', res)
        self.assertIn(fresh[0]['subject'] or '(kein Betreff)', res['detail'])
        self.assertTrue(res['visible'])
        self.assertEqual(p.proc.pid, pid)
        # The background self built the window in place: the same tray item, now with its menu.
        p.wait_hook('window built in place')
        hi.wait_for(lambda: self.item_props(item)['Status'] == 'Active', 'nothing waiting')
        self.assertEqual(len(self.bus.registrations), before, 'the tray item stays in the panel')
        self.bus.call(item, '/StatusNotifierItem', 'org.kde.StatusNotifierItem', 'ContextMenu',
                      hi.GLib.Variant('(ii)', (10, 10)))
        hi.wait_for(lambda: self.x.other_viewable(pid), 'the menu of the tray item, as in a window started so')
        hi.pump(2.5)
        self.assertEqual(len(self.phishing()), len(notes) + len(expected), 'no mail announced twice')

    def shown_again_from_the_tray(self, p):
        """Once the page is shed, the tray item of the background self brings the window back;
        gives the result of the script of the page that comes back."""
        before = self.registered_items()
        p.wait_hook('background-self', timeout=30)
        item = self.item_of_next_self(before)
        self.bus.call(item, '/StatusNotifierItem', 'org.kde.StatusNotifierItem', 'Activate',
                      hi.GLib.Variant('(ii)', (0, 0)))
        return self.script_result(p, 2)

    def test_the_window_shown_again_opens_the_view_the_user_left_signed_in(self):
        self.bus.start_watcher()
        # The sign-in view must never show on the way: the check runs before any view is drawn.
        script = VIEW_LEFT_SCRIPT.replace("const selected = () =>",
                                          "if (document.querySelector('#kv-email')) return { error: 'sign-in view shown' };\n"
                                          "const selected = () =>")
        service, p, _ = self.sign_in(script=script, env={'KIVORA_HIDDEN_UNLOAD_SECONDS': '5'})
        res = self.first_result(p)
        self.assertEqual(res.get('phase'), 'signed in', res)
        res = self.shown_again_from_the_tray(p)
        self.assertEqual(res, {'phase': 'back', 'view': 'Absender', 'heading': 'Absender'})
        hi.wait_for(lambda: self.x.viewable(p.proc.pid), 'the window in sight')

    def test_the_window_shown_again_paints_the_inbox_from_held_answers_and_asks_behind_them(self):
        self.bus.start_watcher()
        service, p, _ = self.sign_in(script=HELD_INBOX_SCRIPT, env={'KIVORA_HIDDEN_UNLOAD_SECONDS': '3'})
        self.assertEqual(self.first_result(p).get('phase'), 'signed in')
        res = self.shown_again_from_the_tray(p)
        self.assertEqual(res.get('phase'), 'back', res)
        self.assertEqual(res['before'], [], 'no call to the service before the first rows')
        self.assertTrue({'me', 'accounts', 'inbox/messages', 'rules'} <= set(res['after']), res['after'])
        self.assertTrue(res['same_row'], 'the rows stay while the answer comes in')
        self.assertIsNone(res['error'])

    def test_every_way_into_the_scanner_fills_it_and_sends_nothing_until_pruefen(self):
        service = Devservice(DEVSERVICE)
        self.addCleanup(service.stop)
        ways = [('https://eins.example/login', 'url'), ('service@bank-sicher.example', 'from'),
                ('https://drei.example/x', 'url'), ('https://vier.example/konto', 'url'),
                ('Nur gespeicherte Mails', 'error')]
        script = page_script(SCAN_WAYS_SCRIPT, service, DEMO_EMAIL).replace('EXPECTED', json.dumps([w for w, _ in ways]))
        # The first way in: the start itself, before anybody has signed in.
        p = self.start('--scan', ways[0][0], env={'KIVORA_SERVICE_URL': service.base}, script=script)
        home = self.tmp.name
        env = {**os.environ, 'HOME': home, 'XDG_DATA_HOME': os.path.join(home, 'data'),
               'XDG_CONFIG_HOME': os.path.join(home, 'config'), 'XDG_CACHE_HOME': os.path.join(home, 'cache')}
        mails = os.path.join(home, 'Post')
        os.makedirs(mails)
        shutil.copy(os.path.join(HERE, '..', 'host', 'mail', 'fixtures', 'plain.eml'), os.path.join(mails, 'Rechnung.eml'))
        clipboard = subprocess.Popen(['xclip', '-selection', 'clipboard', '-quiet'], stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (clipboard.kill(), clipboard.wait()))
        clipboard.stdin.write(b'Bitte pruefen: https://vier.example/konto.')
        clipboard.stdin.close()
        # The desktop action's own command line, as the launcher runs it.
        with open(os.path.join(HERE, '..', '..', 'packaging', 'kivora.desktop'), encoding='utf-8') as f:
            entry = f.read()
        action = re.search(r'^\[Desktop Action scan-clipboard\]$.*?^Exec=kivora (.*)$', entry, re.M | re.S).group(1).split()
        seconds = [['--scan', 'Rechnung.eml'], ['kivora://scan?url=https%3A%2F%2Fdrei.example%2Fx'], action,
                   ['--scan', '/dev/zero']]
        hi.wait_for(lambda: service.requests('POST', 'mobile/login'), 'the sign-in')
        hi.pump(3)
        for args in seconds:
            again = subprocess.run([hi.PROGRAM, *args], env=env, cwd=mails, capture_output=True, timeout=60)
            self.assertEqual(again.returncode, 0, again.stderr)
            hi.pump(2.5)
        res = self.first_result(p)
        seen = res['seen']
        self.assertEqual(seen[0]['url'], ways[0][0])
        self.assertEqual((seen[1]['from'], seen[1]['subject']), ('service@bank-sicher.example', 'Ihr Konto wird gesperrt'))
        self.assertIn('bitte bestätigen Sie Ihre Daten', seen[1]['body'])
        self.assertEqual([seen[2]['url'], seen[3]['url']], [ways[2][0], ways[3][0]])
        self.assertEqual(seen[4]['error'], 'Nur gespeicherte Mails (.eml-Dateien) können geprüft werden.')
        self.assertEqual([f['focus'] for f in seen[:4]], ['Prüfen'] * 4)
        self.assertEqual(service.requests('POST', 'scan/url') + service.requests('POST', 'scan/email'), [],
                         'nothing checked unasked')

    def test_a_saved_mail_handed_to_the_background_self_opens_the_filled_scanner(self):
        self.bus.start_watcher()
        service, p, _ = self.sign_in(script=SCAN_AFTER_SHED_SCRIPT, env={'KIVORA_HIDDEN_UNLOAD_SECONDS': '3'})
        self.assertEqual(self.first_result(p).get('phase'), 'signed in')
        p.wait_hook('background-self', timeout=30)
        home = self.tmp.name
        mail = os.path.join(home, 'Rechnung.eml')
        shutil.copy(os.path.join(HERE, '..', 'host', 'mail', 'fixtures', 'html-only.eml'), mail)
        env = {**os.environ, 'HOME': home, 'XDG_DATA_HOME': os.path.join(home, 'data'),
               'XDG_CONFIG_HOME': os.path.join(home, 'config'), 'XDG_CACHE_HOME': os.path.join(home, 'cache')}
        again = subprocess.run([hi.PROGRAM, 'file://' + mail], env=env, capture_output=True, timeout=60)
        self.assertEqual(again.returncode, 0, again.stderr)
        res = self.script_result(p, 2)
        self.assertEqual(res, {'phase': 'back', 'from': 'info@shop.example',
                               'subject': 'Gewinnspiel für Sie Überraschung', 'focus': 'Prüfen'})
        self.assertEqual(service.requests('POST', 'scan/email'), [])

    def test_a_resume_and_the_network_coming_back_check_at_once(self):
        system = hi.SystemBus()
        self.addCleanup(system.stop)
        system.play_network_manager()
        service, p, _ = self.sign_in(interval='600000', env={'DBUS_SYSTEM_BUS_ADDRESS': system.address,
                                                             'GIO_USE_NETWORK_MONITOR': 'networkmanager'})
        res = self.first_result(p)
        p.wait_hook('alarm-checked answered', timeout=30)
        cycles = len(p.hooks('alarm-cycle'))
        system.prepare_for_sleep(True)
        system.prepare_for_sleep(False)
        p.wait_hook('alarm-cycle', cycles + 1, timeout=5)
        system.set_online(False)
        hi.pump(3)  # more than the time that makes two reports one return
        system.set_online(True)
        p.wait_hook('alarm-cycle', cycles + 2, timeout=5)
        hi.pump(1)
        self.assertEqual(len(p.hooks('alarm-cycle')), cycles + 2, 'each return checks once')

    def test_an_unreachable_service_is_said_calmly_and_the_line_clears_when_it_answers(self):
        self.bus.start_watcher()
        service, p, _ = self.sign_in()
        res = self.first_result(p)
        p.wait_hook('alarm-checked answered', timeout=30)
        service.api('POST', f'{service.url}/dev/faults',
                    body={'path': 'inbox/messages', 'method': 'GET', 'drop': True})
        line = p.wait_hook('alarm-status Offline', timeout=15)[0][len('alarm-status '):]
        self.assertRegex(line, r'^Offline – zuletzt geprüft um \d\d:\d\d$')
        item = hi.wait_for(lambda: self.bus.registrations and self.bus.registrations[-1][1], 'tray item')
        self.assertEqual(self.item_props(item)['ToolTip'][3], line)
        service.api('DELETE', f'{service.url}/dev/faults')
        p.wait_hook('alarm-status online', timeout=15)
        self.assertEqual(self.item_props(item)['ToolTip'][3], '')

    def test_signing_out_stops_the_alarm_bell(self):
        service, p, _ = self.sign_in(script=SIGN_IN_THEN_OUT_SCRIPT)
        res = self.first_result(p)
        self.assertTrue(res.get('signedOut'), res)
        hi.pump(1)
        cycles = len(p.hooks('alarm-cycle'))
        self.assertGreaterEqual(cycles, 1)
        hi.pump(3)
        self.assertEqual(len(p.hooks('alarm-cycle')), cycles, 'no look at the inbox after the sign-out')
        devices = service.api('GET', f'{service.url}/dev/push-devices')['items']
        self.assertTrue(any(d['fcm_token'].startswith('desktop-') for d in devices), devices)

    def test_account_page_switches_start_at_login_and_opens_the_portal_in_the_browser(self):
        service = Devservice(DEVSERVICE)
        self.addCleanup(service.stop)
        opened = hi.fake_default_program(self.tmp.name)
        entries = os.path.join(self.tmp.name, 'config', 'autostart')
        env = {'KIVORA_SERVICE_URL': service.base}

        first = self.start(env=env, script=page_script(AUTOSTART_ON_SCRIPT, service, DEMO_EMAIL))
        res = self.first_result(first)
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

    def test_new_customer_connects_a_mailbox_with_the_wizard_and_sees_the_inbox(self):
        service = Devservice(DEVSERVICE)
        self.addCleanup(service.stop)
        script = page_script(WIZARD_SCRIPT, service, NEW_EMAIL).replace('MAILBOX', json.dumps('Neu@kivora.example'))
        p = self.start(env={'KIVORA_SERVICE_URL': service.base}, script=script)
        res = self.first_result(p)
        self.assertNotIn('error', res, res)
        self.assertEqual(res['title'], 'Erstes Postfach einrichten')
        self.assertEqual(res['found'], '✓Provider automatisch erkannt: imap.kivora.example:993 (SSL) · Quelle: Autoconfig des Anbieters')
        self.assertGreaterEqual(res['rows'], 5)
        self.assertGreater(res['dangerous'], 0)
        self.assertTrue(res['navigation'], 'the navigation shows once a mailbox is connected')
        self.assertTrue(self.x.viewable(p.proc.pid))

        token = service.api('POST', 'mobile/login', body={'email': NEW_EMAIL, 'password': DEMO_PASSWORD,
                                                          'platform': 'web', 'device_name': 'test'})['access_token']
        accounts = service.api('GET', 'accounts', token)['items']
        self.assertEqual([(a['username'], a['label'], a['last_test_ok']) for a in accounts],
                         [('Neu@kivora.example', 'kivora.example', 1)])


def run_suite():
    """The entry of the suites on this desktop: --program and --devservice name what is tested, the
    rest of the command line goes to unittest."""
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
    run_suite()
