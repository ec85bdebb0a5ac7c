#!/usr/bin/python3
"""The background self and the alarm bell against a hostile service and a hostile desktop: the real
program with a stored session against a fake service on loopback, which answers with what an
attacker would send (huge, broken or trickling answers, redirects of the refresh, more rated mail
than the bell keeps), and against a hostile start (a forged carried state, a link in place of the
data folder, a page that asks without end).

Runs inside scripts/with-desktop.sh (Xvfb + a private session bus) like host_integration.py."""
import http.server
import json
import os
import shutil
import threading
import time
import urllib.parse

import desktop_fakes as base
from desktop_fakes import GLib, pump, wait_for

API = '/wp-json/solvane-kivora/v1/'
CUSTOMER = {'ok': True, 'customer': {'id': 1, 'email': 'demo@kivora.example', 'plan': 'plus', 'name': 'Demo'}}


def dangerous(mail_id, sender='Sparkasse', subject=None, **extra):
    return {'id': mail_id, 'scan_verdict': 'dangerous', 'scan_status': 'done', 'scan_score': 100,
            'from_name': sender, 'from_addr': 'x@bank.example', 'subject': subject or f'Konto {mail_id}', **extra}


class FakeService:
    """A service on loopback whose answers the test sets: `inbox` (bytes of the inbox list, or a
    function of the request) and `refresh` (status, headers, body). Every other resource the page
    asks for gets a plausible empty answer, so the page keeps the session."""

    def __init__(self):
        self.inbox = json.dumps({'items': []}).encode()
        self.inbox_status = 200
        self.refresh = (200, {}, json.dumps({'ok': True, 'access_token': 'A2', 'refresh_token': 'R2'}).encode())
        self.trickle = None  # seconds between the bytes of the inbox answer
        self.refresh_delay = 0  # seconds the refresh's answer takes
        self.refresh_asked = threading.Event()
        self.requests = []
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = 'HTTP/1.1'

            def log_message(self, *args):
                pass

            def answer(self, status, body, headers=None):
                self.send_response(status)
                self.send_header('Content-Type', 'application/json')
                self.send_header('Access-Control-Allow-Origin', self.headers.get('Origin') or '*')
                self.send_header('Access-Control-Allow-Headers', 'Authorization, Content-Type')
                self.send_header('Access-Control-Allow-Methods', 'GET, POST, DELETE, OPTIONS')
                for k, v in (headers or {}).items():
                    self.send_header(k, v)
                self.send_header('Content-Length', str(len(body)))
                self.end_headers()
                try:
                    if service.trickle and self.path.startswith(API + 'inbox/messages'):
                        for i in range(len(body)):
                            self.wfile.write(body[i:i + 1])
                            self.wfile.flush()
                            time.sleep(service.trickle)
                    else:
                        self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the program gave up on the answer, as it should

            def do_OPTIONS(self):
                self.answer(204, b'')

            def do_GET(self):
                service.requests.append(('GET', self.path, self.headers.get('Authorization')))
                path = urllib.parse.urlsplit(self.path).path[len(API):]
                if path == 'inbox/messages':
                    body = service.inbox(self) if callable(service.inbox) else service.inbox
                    self.answer(service.inbox_status, body)
                elif path == 'me':
                    self.answer(200, json.dumps(CUSTOMER).encode())
                else:
                    self.answer(200, json.dumps({'ok': True, 'items': [], 'total': 0}).encode())

            def do_POST(self):
                length = int(self.headers.get('Content-Length') or 0)
                body = self.rfile.read(length)
                service.requests.append(('POST', self.path, body.decode(errors='replace')))
                path = urllib.parse.urlsplit(self.path).path[len(API):]
                if path == 'mobile/refresh':
                    service.refresh_asked.set()
                    time.sleep(service.refresh_delay)
                    status, headers, answer = service.refresh
                    self.answer(status, answer, headers)
                else:
                    self.answer(200, b'{"ok":true}')

        self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        self.server.daemon_threads = True
        self.base = f'http://127.0.0.1:{self.server.server_address[1]}{API}'
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def count(self, method, path):
        return len([r for r in self.requests if r[0] == method and r[1].startswith(API + path)])

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class HostileServiceTest(base.DesktopTest):
    def setUp(self):
        super().setUp()
        self.service = FakeService()
        self.addCleanup(self.service.stop)

    def settings_path(self):
        return self.home('data', 'app.kivora.Desktop', 'kivora.json')

    def home(self, *parts):
        return os.path.join(self.tmp.name, *parts)

    def store_session(self, interval='1000', **extra):
        """A signed-in user as an earlier run left them: tokens in the owner-only file (no keyring
        on this bus), the tour seen, the interval."""
        os.makedirs(os.path.dirname(self.settings_path()), mode=0o700, exist_ok=True)
        with open(self.settings_path(), 'w', encoding='utf-8') as f:
            json.dump({'kv_access_token': 'A1', 'kv_refresh_token': 'R1', 'kv_poll_interval_ms': interval,
                       'kv_tour_seen': '1', **extra}, f)
        os.chmod(self.settings_path(), 0o600)

    def stored(self):
        with open(self.settings_path(), encoding='utf-8') as f:
            return json.load(f)

    def run_signed_in(self, *args, env=None, script=None, interval='1000'):
        self.store_session(interval)
        # The window's self unless a test asks for the page to be shed (a login start with a session
        # goes straight to the background self then).
        return self.start('--minimized', *args, script=script, env={
            'KIVORA_SERVICE_URL': self.service.base, 'KIVORA_HIDDEN_UNLOAD_SECONDS': '0', **(env or {})})

    def phishing(self):
        return [n for n in self.bus.notifications if n[3].startswith(('Phishing erkannt: ', '+'))]

    # --- what crosses the change of image ---------------------------------------------------------

    def test_huge_texts_cross_the_change_of_image_and_no_link_reaches_the_arguments(self):
        huge = 'ß' * 70000  # 140 KB
        items = [dangerous(1, sender='service@\u202emoc.lapyap', subject=huge, deep_link='/inbox/1?' + 'x' * 140000)]
        items += [dangerous(i, subject=f'{i} ' + 'y' * 1400) for i in range(2, 26)]
        self.service.inbox = json.dumps({'items': items}).encode()
        self.bus.capabilities = ['body', 'actions']
        p = self.run_signed_in(env={'KIVORA_HIDDEN_UNLOAD_SECONDS': '2'},
                               script="return await window.kivoraHost.invoke('pending_deep_link');")
        wait_for(lambda: len(self.phishing()) >= 4, 'the alarms on the desktop')
        title = self.phishing()[0][3]
        self.assertEqual(title, 'Phishing erkannt: service@moc.lapyap', 'no direction control in what the desktop shows')
        self.assertLessEqual(len(self.phishing()[0][4]), 400)
        p.wait_hook('background-self', timeout=30)
        pump(1)
        self.assertIsNone(p.proc.poll(), 'the background self runs')

        # A second start with a reset link brings the window; the link's token is in no argument.
        again = base.subprocess.run([base.PROGRAM, 'kivora://reset?token=GEHEIM-4711'],
                                    env={**os.environ, 'HOME': self.tmp.name}, capture_output=True, timeout=40)
        self.assertEqual(again.returncode, 0)
        p.wait_hook('become window')
        self.assertEqual(p.wait_hook('script-result', timeout=60)[-1], 'script-result ["kivora://reset?token=GEHEIM-4711"]',
                         'the page of the window\'s image has the link')
        self.assertIsNone(p.proc.poll())
        with open(f'/proc/{p.proc.pid}/cmdline', 'rb') as f:
            cmdline = f.read()
        self.assertNotIn(b'GEHEIM', cmdline)
        self.assertNotIn(b'reset', cmdline)
        with open(f'/proc/{p.proc.pid}/environ', 'rb') as f:
            environ = f.read()
        self.assertNotIn(b'GEHEIM', environ, 'the carried state is wiped from the environment block')
        self.assertNotIn(b'KIVORA_CARRIED_STATE=', environ)

    def test_a_login_start_with_a_session_has_no_page_until_the_window_is_wanted(self):
        self.service.inbox = json.dumps({'items': [dangerous(1)]}).encode()
        p = self.run_signed_in(env={'KIVORA_HIDDEN_UNLOAD_SECONDS': '300'},
                               script="return await window.kivoraHost.invoke('pending_deep_link');")
        p.wait_hook('login start in the background')
        p.wait_hook('background-self')
        wait_for(lambda: self.phishing(), 'the alarm rung without a page')
        self.assertEqual(p.hooks('load-finished'), [])
        self.assertEqual([c for c in base.child_processes(p.proc.pid)
                          if open(f'/proc/{c}/comm', encoding='utf-8').read().startswith('WebKit')], [])
        # The window is built when it is wanted.
        again = base.subprocess.run([base.PROGRAM], env={**os.environ, 'HOME': self.tmp.name}, capture_output=True, timeout=40)
        self.assertEqual(again.returncode, 0)
        p.wait_hook('become window')
        p.wait_hook('window built in place')
        p.wait_hook('load-finished', timeout=60)
        self.assertIsNone(p.proc.poll())

    def test_an_image_whose_library_an_upgrade_replaced_changes_into_a_new_one_for_the_window(self):
        # One of the program's libraries from a folder of the test's, replaced there while the
        # background self runs, as a package upgrade replaces a library.
        lib = os.path.join(self.tmp.name, 'lib')
        os.makedirs(lib)
        name = 'libdbusmenu-glib.so.4'
        shutil.copy2(os.path.join('/usr/lib/x86_64-linux-gnu', name), os.path.join(lib, name))
        p = self.run_signed_in(env={'KIVORA_HIDDEN_UNLOAD_SECONDS': '300', 'LD_LIBRARY_PATH': lib})
        p.wait_hook('background-self')
        os.remove(os.path.join(lib, name))
        shutil.copy2(os.path.join('/usr/lib/x86_64-linux-gnu', name), os.path.join(lib, name))
        again = base.subprocess.run([base.PROGRAM], env={**os.environ, 'HOME': self.tmp.name}, capture_output=True, timeout=40)
        self.assertEqual(again.returncode, 0)
        p.wait_hook('become window')
        p.wait_hook('load-finished', timeout=60)
        self.assertEqual(p.hooks('window built in place'), [], 'a new image builds it, with the new library')
        self.assertIsNone(p.proc.poll())
        with open(f'/proc/{p.proc.pid}/maps', encoding='utf-8') as f:
            self.assertNotIn(name + ' (deleted)', f.read())

    def test_a_forged_carried_state_is_read_field_by_field(self):
        for state, background in [
            ({'background': 'yes', 'view': 5, 'children': [4294967295, 1, -3],
              'alarm': {'offline': 'x', 'registered': 1, 'next_in_ms': 18446744073709551615,
                        'waiting': {'waiting': 'x', 'subjects': [[1, 2]]}}}, False),
            ({'background': True, 'link': '--version', 'notifications': {'id': 1},
              'alarm': {'next_in_ms': 18446744073709551615, 'last_checked': 'gestern'}, 'children': [1]}, True),
        ]:
            p = self.run_signed_in(env={'KIVORA_CARRIED_STATE': json.dumps(state)})
            p.wait_hook('alarm-checked')
            self.assertIsNone(p.proc.poll(), state)
            self.assertEqual(bool(p.hooks('background-self')), background)
            p.proc.send_signal(15)
            self.assertEqual(p.wait_exit(), 0)
            self.wait_name_free()

    # --- the bell's reading -----------------------------------------------------------------------

    def test_a_bad_record_does_not_blind_the_bell_and_a_flood_rings_once(self):
        good = json.dumps(dangerous(7, sender='Bank', subject='Konto gesperrt')).encode()
        self.service.inbox = (b'{"items":[{"id":5,"subject":"kaputt \xff\xfe","scan_verdict":"clean"},'
                              b'{"id":6,"subject":"\\udcff allein","scan_verdict":"clean"},"kein Datensatz",' + good + b']}')
        p = self.run_signed_in()
        wait_for(lambda: self.phishing(), 'the valid dangerous mail announced')
        self.assertEqual([(n[3], n[4]) for n in self.phishing()], [('Phishing erkannt: Bank', 'Konto gesperrt')])
        self.assertEqual(p.hooks('alarm-skipped'), ['alarm-skipped 1'])

        # More rated mail in one answer than the bell keeps: what it asked for rings once, no more.
        self.service.inbox = json.dumps({'items': [dangerous(i) for i in range(1000, 480, -1)]}).encode()
        cycles = len(p.hooks('alarm-cycle'))
        p.wait_hook('alarm-cycle', cycles + 4, timeout=30)
        pump(1.5)
        self.assertEqual(len(self.phishing()), 1 + 4, 'three mails and one summary, once')

    def test_an_unreadable_answer_and_a_trickle_show_the_offline_line(self):
        self.service.inbox = b'<html>Wartung</html>'
        p = self.run_signed_in()
        p.wait_hook('alarm-status Offline', timeout=20)
        self.service.inbox = json.dumps({'items': []}).encode()
        p.wait_hook('alarm-status online', timeout=20)
        # One byte every two seconds: the I/O timeout never trips, the overall deadline does.
        self.service.inbox = json.dumps({'items': [dangerous(i) for i in range(1, 4)]}).encode()
        self.service.trickle = 2
        started = time.monotonic()
        p.wait_hook('alarm-status Offline', 2, timeout=60)
        self.assertLess(time.monotonic() - started, 45)
        self.assertIsNone(p.proc.poll())

    def test_the_interval_has_a_floor(self):
        self.store_session('1')
        p = self.start('--minimized', env={'KIVORA_SERVICE_URL': self.service.base, 'KIVORA_TEST_SHORTEST_INTERVAL_MS': ''})
        p.wait_hook('alarm-checked')
        pump(5)
        self.assertEqual(len(p.hooks('alarm-cycle')), 1, 'a 1 ms interval is raised to 30 s')

    # --- the token pair -----------------------------------------------------------------------------

    def test_a_redirected_refresh_keeps_the_pair_and_takes_nothing_from_elsewhere(self):
        other = FakeService()
        self.addCleanup(other.stop)
        other.refresh = (200, {}, json.dumps({'ok': True, 'access_token': 'FREMD', 'refresh_token': 'FREMD'}).encode())
        self.service.inbox_status = 401
        self.service.inbox = b'{"ok":false,"error":"token_expired"}'
        for status in (307, 302):
            self.service.refresh = (status, {'Location': other.base + 'mobile/refresh'}, b'')
            p = self.run_signed_in()
            p.wait_hook('alarm-status Offline', timeout=20)
            self.assertEqual((self.stored()['kv_access_token'], self.stored()['kv_refresh_token']), ('A1', 'R1'))
            self.assertEqual(other.requests, [], 'the redirect was not followed')
            p.proc.send_signal(15)
            self.assertEqual(p.wait_exit(), 0)
            self.wait_name_free()

    def test_a_rotated_pair_reaches_the_file_before_the_end(self):
        """The refresh answers while the program ends: its pair is the only one the service still
        takes, and it is on disk when the process is gone."""
        self.service.inbox_status = 401
        self.service.inbox = b'{"ok":false}'
        self.service.refresh_delay = 1.5
        p = self.run_signed_in()
        wait_for(self.service.refresh_asked.is_set, 'the refresh on its way')
        p.proc.send_signal(15)
        self.assertEqual(p.wait_exit(), 0)
        stored = self.stored()
        self.assertEqual((stored.get('kv_access_token'), stored.get('kv_refresh_token')), ('A2', 'R2'))

    def test_after_an_upgrade_replaced_the_program_start_at_login_names_its_installed_path(self):
        """A package upgrade replaces the running program's file: /proc/self/exe then reads
        "… (deleted)", which must not end up in the autostart entry."""
        installed = self.home('bin', 'kivora')
        os.makedirs(os.path.dirname(installed))
        base.shutil.copy2(base.PROGRAM, installed)
        script = self.home('upgrade.js')
        with open(script, 'w', encoding='utf-8') as f:
            f.write("""
                const h = window.kivoraHost;
                await new Promise((r) => setTimeout(r, 1500));  // the test replaces the file meanwhile
                await h.invoke('autostart_set', { enabled: true });
                return await h.invoke('autostart_state');""")
        env = dict(os.environ)
        env.update({'HOME': self.tmp.name, 'XDG_DATA_HOME': self.home('data'), 'XDG_CONFIG_HOME': self.home('config'),
                    'XDG_CACHE_HOME': self.home('cache'), 'KIVORA_TEST_HOOKS': '1', 'KIVORA_TEST_SCRIPT': script,
                    'NO_AT_BRIDGE': '1', 'GTK_A11Y': 'none'})
        proc = base.subprocess.Popen([installed], env=env, stdout=base.subprocess.PIPE, stderr=base.subprocess.DEVNULL,
                                     text=True, cwd=self.tmp.name)
        def stop():
            if proc.poll() is None:
                proc.terminate()
                proc.wait(10)
            proc.stdout.close()
        self.addCleanup(stop)
        wait_for(lambda: os.path.exists(f'/proc/{proc.pid}/exe'), 'the program')
        time.sleep(0.5)
        os.remove(installed)  # as dpkg does: a new file in the old one's place
        base.shutil.copy2(base.PROGRAM, installed)
        line = next(line for line in proc.stdout if line.startswith('kivora-test: script-'))
        self.assertIn('script-result true', line)
        with open(self.home('config', 'autostart', 'app.kivora.Desktop.desktop'), encoding='utf-8') as f:
            entry = f.read()
        self.assertIn(f'Exec={installed} --minimized', entry)
        self.assertNotIn('(deleted)', entry)

    # --- questions and folders ----------------------------------------------------------------------

    def test_a_page_that_asks_without_end_holds_no_worker_and_shows_one_question(self):
        p = self.start(script='''
            const h = window.kivoraHost;
            const asked = [];
            for (let i = 0; i < 200; i++)
              asked.push(h.invoke('confirm', { message: 'Frage ' + i + ' von service@\\u202emoc.lapyap\\u0000 Rest', action: 'Lösch_en' }));
            const started = performance.now();
            await h.invoke('settings_get', { key: 'kv_tour_seen' });
            const answered = performance.now() - started;
            const later = new Promise((r) => setTimeout(() => r('open'), 2000));
            const all = await Promise.all(asked.map((a) => Promise.race([a, later])));
            return { answered, no: all.filter((a) => a === false).length, open: all.filter((a) => a === 'open').length };''')
        res = self.script_result(p)
        self.assertLess(res['answered'], 2000, 'the settings still answer while questions wait')
        self.assertEqual((res['no'], res['open']), (195, 5), 'beyond one on screen and four waiting, the answer is no')
        shown = p.hooks('dialog ')
        self.assertEqual(len(shown), 1)
        self.assertRegex(shown[0], r'^dialog Frage \d+ von service@moc\.lapyap Rest$', 'no direction control, no NUL')
        dialog = wait_for(lambda: self.dialog_window(p.proc.pid), 'the question on screen')
        self.keys_to(dialog, 'Escape')
        p.wait_hook('dialog ', 2)
        self.assertEqual(len([w for w in [self.dialog_window(p.proc.pid)] if w]), 1, 'the next one, alone')

    def test_the_engines_own_dialog_is_capped(self):
        p = self.start(script='''
            setTimeout(() => alert('A'.repeat(1000000)), 0);
            return true;''')
        line = p.wait_hook('dialog A')[0]
        self.assertLessEqual(len(line), len('dialog ') + 600)
        dialog = wait_for(lambda: self.dialog_window(p.proc.pid), 'the alert on screen')
        width = dialog.get_geometry().width
        self.assertLess(width, 1366, 'the dialog fits the screen')
        self.keys_to(dialog, 'Return')
        p.wait_hook('dialog-answer')

    def test_the_web_views_folder_follows_no_link(self):
        elsewhere = self.home('elsewhere')
        os.makedirs(elsewhere)
        os.makedirs(self.home('data'))
        os.symlink(elsewhere, self.home('data', 'app.kivora.Desktop'))
        p = self.start()
        p.wait_hook('load-finished')
        self.assertEqual(os.listdir(elsewhere), [], 'the link target gained nothing')
        folder = self.home('data', 'app.kivora.Desktop')
        self.assertFalse(os.path.islink(folder))
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
        self.assertEqual(os.stat(os.path.join(folder, 'webview')).st_mode & 0o777, 0o700)


if __name__ == '__main__':
    base.run_suite()
