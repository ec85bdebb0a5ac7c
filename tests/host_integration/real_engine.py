#!/usr/bin/python3
"""The key journeys and the accessibility audit in the engine users get: the real program (WebKitGTK)
under Xvfb on a private session bus, signed in against devservice, driven through WebKitWebDriver
with a small W3C client. The program's own dialogs are answered with the keyboard (xdotool), as a
user would. A failure names its journey and its step.

Runs inside scripts/with-desktop.sh; runs on the desktop of tests/desktop/desktop_fakes.py (bus, X11) and the
settings portal of appearance_integration.py.
    real_engine.py --program build/kivora --devservice build/kivora-devservice --axe node_modules/axe-core/axe.min.js
"""
import argparse
import contextlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

import appearance_integration as appearance  # noqa: E402
import desktop_fakes as base  # noqa: E402
from desktop_fakes import pump, wait_for  # noqa: E402

PROGRAM = DEVSERVICE = AXE = None
DEMO = ('demo@kivora.example', 'Kivora-Demo-2026')
NEW = ('neu@kivora.example', 'Kivora-Demo-2026')
ROWS = '.kv-msg[data-message-id]'


def nav_labels():
    """The navigation's labels in their order, from the client's own table (NAV_ITEMS)."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'client', 'shell', 'routes.ts'),
              encoding='utf-8') as f:
        table = f.read().split('export const NAV_ITEMS')[1].split('];')[0]
    return re.findall(r"label: '([^']+)'", table)


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def http(method, url, body=None, timeout=60):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(url, data=data, method=method, headers={'Content-Type': 'application/json'})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return json.loads(r.read() or b'null')
    except urllib.error.HTTPError as e:
        return json.loads(e.read() or b'null')


class Devservice:
    def __init__(self):
        self.port = free_port()
        self.proc = subprocess.Popen([DEVSERVICE, '--port', str(self.port), '--db', ':memory:', '--seed', 'demo',
                                      '--test-mode'], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        for line in self.proc.stdout:
            if line.startswith('devservice listening on'):
                break
        self.base = f'http://127.0.0.1:{self.port}/wp-json/solvane-kivora/v1/'

    def reset(self):
        http('POST', f'http://127.0.0.1:{self.port}/dev/reset', {})

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class Session:
    """One WebKitWebDriver session on the real program; `hooks` are the program's test-hook lines."""

    def __init__(self, service, home, env_extra=None):
        self.home = home
        self.port = free_port()
        self.out = open(os.path.join(home, 'program.log'), 'w+', encoding='utf-8')
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=f'{home}/data', XDG_CONFIG_HOME=f'{home}/config',
                   XDG_CACHE_HOME=f'{home}/cache', NO_AT_BRIDGE='1', KIVORA_AUTOMATION='1', KIVORA_TEST_HOOKS='1',
                   KIVORA_SERVICE_URL=service.base, **(env_extra or {}))
        self.driver = subprocess.Popen(['WebKitWebDriver', f'--port={self.port}', '--host=127.0.0.1'], env=env,
                                       stdout=self.out, stderr=subprocess.STDOUT)
        for _ in range(100):
            try:
                http('GET', f'{self.url}/status', timeout=2)
                break
            except OSError:
                time.sleep(0.1)
        created = http('POST', f'{self.url}/session', {'capabilities': {'alwaysMatch': {
            'webkitgtk:browserOptions': {'binary': PROGRAM, 'args': []}}}})['value']
        if 'sessionId' not in created:
            raise AssertionError(f'no WebDriver session: {created}')
        self.sid = created['sessionId']
        self.pid = wait_for(self._program_pid, 'the program under the driver')

    @property
    def url(self):
        return f'http://127.0.0.1:{self.port}'

    def _program_pid(self):
        return next(iter(base.programs_with_home(PROGRAM, self.home)), None)

    def cmd(self, method, path, body=None):
        answer = http(method, f'{self.url}/session/{self.sid}{path}', body)
        value = answer.get('value') if isinstance(answer, dict) else None
        if isinstance(value, dict) and 'error' in value:
            raise AssertionError(f'{method} {path}: {value["error"]}: {value.get("message", "")}')
        return value

    def run(self, script, *args):
        return self.cmd('POST', '/execute/sync', {'script': script, 'args': list(args)})

    def wait(self, css, what=None, timeout=20):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.run('return !!document.querySelector(arguments[0])', css):
                return
            time.sleep(0.1)
        raise AssertionError(f'timed out waiting for {what or css}')

    def wait_text(self, text, timeout=20):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if text in (self.run('return document.body.innerText') or ''):
                return
            time.sleep(0.1)
        raise AssertionError(f'timed out waiting for the text "{text}"')

    def watch_text(self, text):
        """Remembers whether the text shows at any moment from now on, however briefly."""
        self.run('''window.__kvSeen = false;
                    const look = () => { if (document.body.innerText.includes(arguments[0])) window.__kvSeen = true; };
                    new MutationObserver(look).observe(document.body, { childList: true, subtree: true, characterData: true });''', text)

    def text_was_seen(self):
        return bool(self.run('return window.__kvSeen === true'))

    def element(self, css):
        found = self.cmd('POST', '/element', {'using': 'css selector', 'value': css})
        return next(iter(found.values()))

    def click(self, css):
        self.cmd('POST', f'/element/{self.element(css)}/click', {})

    def click_text(self, text, within='button, [role="tab"], [role="menuitem"]'):
        ok = self.run('''const el = [...document.querySelectorAll(arguments[1])]
                           .find((e) => e.textContent.trim() === arguments[0] && e.getClientRects().length > 0);
                         if (!el) return false; el.click(); return true;''', text, within)
        if not ok:
            raise AssertionError(f'no control "{text}" to click')

    def type(self, css, text):
        el = self.element(css)
        self.cmd('POST', f'/element/{el}/clear', {})
        self.cmd('POST', f'/element/{el}/value', {'text': text})

    def text(self, css):
        return self.run('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css)

    def hooks(self, prefix=''):
        self.out.flush()
        with open(self.out.name, encoding='utf-8', errors='replace') as f:
            return [line[len('kivora-test: '):].rstrip('\n') for line in f
                    if line.startswith('kivora-test: ' + prefix)]

    def wait_hook(self, prefix, count=1):
        return wait_for(lambda: len(self.hooks(prefix)) >= count and self.hooks(prefix), f'"{prefix}" x{count}')

    def close(self):
        with contextlib.suppress(Exception):
            http('DELETE', f'{self.url}/session/{self.sid}', timeout=10)
        self.driver.terminate()
        with contextlib.suppress(Exception):
            self.driver.wait(10)
        if self.pid and base.process_alive(self.pid):
            os.kill(self.pid, 15)
        self.out.close()


class RealEngineTest(unittest.TestCase):
    service = None
    bus = None
    x = None

    @classmethod
    def setUpClass(cls):
        cls.service = Devservice()
        cls.bus = base.Bus()
        cls.x = base.X11()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def setUp(self):
        self.service.reset()
        self.bus.reset()
        self.home = tempfile.mkdtemp(prefix='kivora-real-')
        self.sessions = []
        self.journey = self.id().rsplit('.', 1)[-1]

    def tearDown(self):
        for s in self.sessions:
            s.close()
        time.sleep(0.3)
        shutil.rmtree(self.home, ignore_errors=True)

    @contextlib.contextmanager
    def step(self, name):
        try:
            yield
        except Exception as e:  # noqa: BLE001 - named and raised again
            raise AssertionError(f'journey {self.journey}, step "{name}": {e}') from e

    def open(self, env=None):
        s = Session(self.service, self.home, env)
        self.sessions.append(s)
        s.wait('#kv-email, .kv-topbar', 'the first view')
        s.run("return window.kivoraHost.invoke('settings_put', { key: 'kv_tour_seen', value: '1' })")
        return s

    def sign_in(self, s, who=DEMO, ready=ROWS):
        s.wait('#kv-email')
        s.type('#kv-email', who[0])
        s.type('#kv-pw', who[1])
        s.click('button[type=submit]')
        s.wait(ready, 'the first view after sign-in')

    def answer_dialog(self, s, keys, count):
        """Answers the program's next native dialog with `keys`; gives its text."""
        s.wait_hook('dialog ', count)
        dialog = wait_for(lambda: self.dialog_window(s.pid), 'the dialog on screen')
        subprocess.run(['xdotool', 'windowfocus', '--sync', str(dialog.id)], check=False, timeout=10)
        subprocess.run(['xdotool', 'key', '--clearmodifiers', *keys], check=True, timeout=10)
        s.wait_hook('dialog-answer', count)
        return s.hooks('dialog ')[count - 1]

    def dialog_window(self, pid):
        return base.DesktopTest.dialog_window(self, pid)

    def nav(self, s, label, ready):
        s.click_text(label)
        s.wait(ready, label)

    # --- journeys ---------------------------------------------------------------------------------

    def test_sign_in_with_a_wrong_then_the_right_password(self):
        s = self.open()
        with self.step('wrong password'):
            s.type('#kv-email', DEMO[0])
            s.type('#kv-pw', 'falsch-falsch')
            s.click('button[type=submit]')
            s.wait('[role="alert"] > div')
            self.assertEqual(s.text('[role="alert"]'), '⚠E-Mail oder Passwort falsch.')
        with self.step('right password'):
            s.type('#kv-pw', DEMO[1])
            s.click('button[type=submit]')
            s.wait(ROWS, 'the inbox')
            self.assertEqual(s.text('.kv-topbar-who'), DEMO[0])

    def test_a_dangerous_mail_into_quarantine_and_back(self):
        s = self.open()
        self.sign_in(s)
        with self.step('detail of a dangerous mail with its AI card'):
            count = s.run(f"return document.querySelectorAll('{ROWS}:has(.kv-badge-dangerous)').length")
            for i in range(count):
                s.run(f"document.querySelectorAll('{ROWS}:has(.kv-badge-dangerous) .kv-msg-open')[{i}].click()")
                s.wait('.kv-verdict-card')
                s.wait('.kv-reason-chip', 'the reasons')
                if s.run("return !!document.querySelector('.kv-ai-text')"):
                    break
                s.click_text('← Zurück')
                s.wait(ROWS)
            self.assertTrue(s.run("return !!document.querySelector('.kv-ai-text')"), 'a dangerous mail with an AI card')
            self.assertRegex(s.text('.kv-verdict-card .kv-subtle') or '', r'^Risikoscore \d+ von 100$')
            self.assertIn('Gefährlich', s.text('.kv-verdict-card'))
        with self.step('"In Quarantäne"'):
            s.click_text('🛡 In Quarantäne')
            s.wait(ROWS, 'the inbox again')
        with self.step('"Aktionen" lists it'):
            self.nav(s, 'Aktionen', '[data-action-id]')
            self.assertIn('In Quarantäne verschoben', s.text('[data-action-id]'))
        with self.step('"Rückgängig" through the native dialog'):
            s.run("document.querySelector('[data-action-id] button').click()")
            text = self.answer_dialog(s, ['Tab', 'Return'], 1)
            self.assertIn('rückgängig machen?', text)
            s.wait_text('rückgängig gemacht.')

    def test_a_destructive_question_where_enter_cancels(self):
        s = self.open()
        self.sign_in(s)
        self.nav(s, 'Postfächer', '.kv-mb-row')
        row = '.kv-mb-row:has(.kv-mb-title:not(:empty))'
        name = s.text(f'{row} .kv-mb-title')
        delete = f'''[...document.querySelector('{row}').querySelectorAll('button')]
                     .find((b) => b.textContent.trim() === 'Löschen').click()'''
        with self.step('Enter cancels'):
            s.run(delete)
            text = self.answer_dialog(s, ['Return'], 1)
            self.assertIn(f'Postfach "{name}" wirklich löschen?', text)
            pump(0.5)
            self.assertNotIn('gelöscht', s.text(row))
        with self.step('the action button deletes'):
            s.run(delete)
            self.answer_dialog(s, ['Tab', 'Return'], 2)
            s.wait_text(f'{name}: gelöscht.')

    def test_a_view_at_720_px_through_the_more_menu(self):
        s = self.open()
        self.sign_in(s)
        with self.step('720 px'):
            s.cmd('POST', '/window/rect', {'width': 720, 'height': 800})
            wait_for(lambda: s.run('return window.innerWidth') <= 720, 'the narrow window')
        with self.step('"Mehr" menu'):
            s.click_text('Mehr ▾')
            s.wait('[role="menu"]')
            s.click_text('Postfächer')
            s.wait('.kv-mb-row')
            self.assertEqual(s.run("return document.activeElement.textContent"), 'Postfächer',
                             'the heading of the new view has the focus')

    def test_dark_from_the_settings_portal(self):
        portal = appearance.Portal(self.bus.conn, 1)
        try:
            s = self.open()
            with self.step('dark at start'):
                wait_for(lambda: s.run('return matchMedia("(prefers-color-scheme: dark)").matches'), 'dark')
                self.assertEqual(s.run('return getComputedStyle(document.body).backgroundColor'), 'rgb(13, 17, 23)')
        finally:
            portal.stop()

    def test_the_wizard_for_a_new_customer(self):
        s = self.open()
        self.sign_in(s, NEW, '#kv-setup-email')
        with self.step('address'):
            s.type('#kv-setup-email', NEW[0])
            s.click('button[type=submit]')
            s.wait_text('Provider automatisch erkannt')
            self.assertIn('Quelle: Autoconfig des Anbieters', s.run('return document.body.innerText'))
        with self.step('the wizard passes the audit'):
            self.audit(s, 'wizard')
        with self.step('password and connection'):
            s.type('#kv-setup-pw', 'geheim-123')
            s.watch_text('Konto angelegt.')
            s.click('button[type=submit]')
            s.wait('.kv-topbar [role="tab"]', 'the navigation after the wizard', timeout=30)
            self.assertTrue(s.text_was_seen(), 'the wizard said the mailbox was created')

    def test_tab_through_sign_in_with_a_ring_and_no_dead_stop(self):
        s = self.open()
        s.wait('#kv-email')
        s.run("document.querySelector('#kv-email').focus()")
        window = wait_for(lambda: self.x.main_window(s.pid), 'the window')
        subprocess.run(['xdotool', 'windowfocus', '--sync', str(window.id)], check=False, timeout=10)
        seen = []
        with self.step('Tab round the view'):
            count = s.run('''return [...document.querySelectorAll('a[href], button, input, select, textarea')]
                               .filter((e) => !e.disabled && e.getClientRects().length > 0).length''')
            for _ in range(count + 1):
                subprocess.run(['xdotool', 'key', 'Tab'], check=True, timeout=10)
                pump(0.15)
                now = s.run('''const e = document.activeElement;
                  if (!document.hasFocus() || !e || e === document.body) return null;
                  const cs = getComputedStyle(e);
                  const ring = (cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0) || cs.boxShadow !== 'none';
                  return { id: e.id || e.textContent.trim(), ring };''')
                self.assertIsNotNone(now, f'Tab left the page after {seen}')
                self.assertTrue(now['ring'], f'no focus ring on {now["id"]}')
                seen.append(now['id'])
            self.assertIn('kv-email', seen, f'the focus went round to the start: {seen}')

    # --- accessibility in this engine ---------------------------------------------------------------

    # What shows that each view of the navigation is drawn; the views and their order are the
    # client's own navigation table's, and a view without an entry here fails the audit.
    READY = {'Inbox': ROWS, 'Newsletter': '.kv-nl-row', 'Absender': '[data-from]', 'Regeln': '.kv-page-head',
             'Scanner': '#kv-scan-url', 'Aktionen': '[data-action-id]', 'Postfächer': '.kv-mb-row',
             'Konto': '.kv-acct-card'}
    VIEWS = list(zip(nav_labels(), map(READY.get, nav_labels())))

    def audit(self, s, name):
        with open(AXE, encoding='utf-8') as f:
            s.run(f.read() + '\nwindow.__axe = axe; return true;')
        result = s.cmd('POST', '/execute/async', {'script': '''
            const done = arguments[arguments.length - 1];
            window.__axe.run(document, { resultTypes: ['violations'] }).then((r) => done(r.violations
              .filter((v) => v.impact === 'serious' || v.impact === 'critical')
              .map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', '))),
              (e) => done(['axe failed: ' + e]));''', 'args': []})
        self.assertEqual(result, [], f'{name}: serious or critical findings')
        # axe leaves placeholders out, and this engine's getComputedStyle(…, '::placeholder') gives the
        # field's own colour: the placeholder colour is read from the style sheets (the last rule for
        # the field wins; none is the engine's own grey, #a9a9a9) and its contrast computed here.
        weak = s.run('''
          const probe = document.createElement('span');
          document.body.appendChild(probe);
          const resolved = (el, value) => {
            const v = value.replace(/var\\((--[\\w-]+)\\)/g, (_, n) => getComputedStyle(el).getPropertyValue(n).trim());
            probe.style.color = v;
            return getComputedStyle(probe).color;
          };
          // Style rules, and those inside @media that applies (a style rule has cssRules of its own too).
          const rules = (list) => [...list].flatMap((r) => r instanceof CSSStyleRule ? [r]
            : r instanceof CSSMediaRule ? (matchMedia(r.media.mediaText).matches ? rules(r.cssRules) : []) : []);
          const all = [...document.styleSheets].flatMap((sheet) => rules(sheet.cssRules));
          const placeholder = (el) => {
            let color = 'rgb(169, 169, 169)';
            for (const r of all) {
              if (!r.selectorText || !r.selectorText.includes('::placeholder') || !r.style.color) continue;
              const bases = r.selectorText.split(',').filter((p) => p.includes('::placeholder'))
                .map((p) => p.replace('::placeholder', '').trim() || '*');
              if (bases.some((b) => el.matches(b))) color = resolved(el, r.style.color);
            }
            return color;
          };
          const rgb = (c) => (c.match(/[\\d.]+/g) || []).slice(0, 3).map(Number);
          const lum = (c) => { const v = rgb(c).map((x) => { x /= 255; return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4; });
                               return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2]; };
          const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
          const out = [...document.querySelectorAll('input[placeholder], textarea[placeholder]')]
            .filter((e) => e.getClientRects().length > 0)
            .map((e) => ({ id: e.id || e.placeholder, r: ratio(placeholder(e), getComputedStyle(e).backgroundColor) }))
            .filter((p) => p.r < 4.5).map((p) => p.id + ' ' + p.r.toFixed(2));
          probe.remove();
          return out;''')
        self.assertEqual(weak, [], f'{name}: placeholders under 4.5:1')

    def audit_all(self, env):
        s = self.open(env)
        for label, link, ready, back in [('sign-in', None, '#kv-email', None),
                                         ('registration', 'Jetzt kostenlos anlegen', '#kv-reg-email', 'Zur Anmeldung'),
                                         ('password reset', 'Passwort vergessen?', '#kv-fp-email', 'Zurück zur Anmeldung')]:
            with self.step(label):
                if link:
                    s.click_text(link, 'a, button')
                s.wait(ready)
                self.audit(s, label)
                if back:
                    s.click_text(back, 'a, button')
                    s.wait('#kv-email')
        self.sign_in(s)
        for label, ready in self.VIEWS:
            self.assertIsNotNone(ready, f'no sign of "{label}" being drawn in READY')
            with self.step(label):
                self.nav(s, label, ready)
                pump(0.3)
                self.audit(s, label)
        with self.step('message detail'):
            self.nav(s, 'Inbox', ROWS)
            s.click(f'{ROWS} .kv-msg-open')
            s.wait('.kv-verdict-card')
            self.audit(s, 'message detail')

    def test_axe_finds_nothing_serious_in_any_view_light(self):
        self.audit_all({'GTK_THEME': 'Adwaita'})

    def test_axe_finds_nothing_serious_in_any_view_dark(self):
        self.audit_all({'GTK_THEME': 'Adwaita:dark'})


def main():
    global PROGRAM, DEVSERVICE, AXE
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    parser.add_argument('--devservice', required=True)
    parser.add_argument('--axe', required=True)
    args, rest = parser.parse_known_args()
    PROGRAM, DEVSERVICE, AXE = (os.path.abspath(p) for p in (args.program, args.devservice, args.axe))
    base.PROGRAM = PROGRAM
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == '__main__':
    main()
