#!/usr/bin/python3
"""The facilities' operations in the real program, through the page's bridge: settings (and their
survival across a restart and a kill), the external opener and the interception of new-window
links, start at login, and the whole update flow against a loopback manifest server with a package
signed by the real minisign: query, install with progress, restart as the new version.

Runs inside scripts/with-desktop.sh; runs on the desktop of tests/desktop/desktop_fakes.py."""
import argparse
import functools
import http.server
import json
import os
import signal
import subprocess
import sys
import threading
import unittest

import desktop_fakes as base  # noqa: E402
from desktop_fakes import wait_for, process_alive  # noqa: E402

UPDATE_PROGRAM = None
UPDATE_KEY = None
SOURCE = None


class FileServer:
    """Serves a folder on 127.0.0.1 at a free port."""

    def __init__(self, folder):
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
        handler.log_message = lambda *a, **k: None
        self.httpd = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class HostOpsTest(base.DesktopTest):
    def home(self, *parts):
        return os.path.join(self.tmp.name, *parts)

    def fake_browser(self):
        return base.fake_default_program(self.tmp.name)

    def read_opened(self, path):
        return base.read_lines(path)

    def test_facility_operations_through_the_bridge(self):
        opened = self.fake_browser()
        server = FileServer(self.tmp.name)
        self.addCleanup(server.stop)
        with open(self.home('latest.json'), 'w', encoding='utf-8') as f:
            json.dump({'version': '0.32.0', 'platforms': {'linux-x86_64': {'url': 'https://x.example/p', 'signature': 's'}}}, f)
        p = self.start(env={'KIVORA_UPDATE_URL': f'http://127.0.0.1:{server.port}/latest.json'}, script='''
            const h = window.kivoraHost;
            const out = {};
            const fails = async (op, args) => { try { await h.invoke(op, args); return false; } catch (e) { return e.message; } };
            await h.invoke('settings_open');
            await h.invoke('settings_open');
            out.missing = await h.invoke('settings_get', { key: 'kv_tour_seen' });
            await h.invoke('settings_put', { key: 'kv_tour_seen', value: '' });
            out.empty = await h.invoke('settings_get', { key: 'kv_tour_seen' });
            await h.invoke('settings_put', { key: 'kv_poll_interval_ms', value: '120000' });
            out.removed = [await h.invoke('settings_remove', { key: 'kv_tour_seen' }),
                           await h.invoke('settings_remove', { key: 'kv_tour_seen' })];
            out.autostart = [await h.invoke('autostart_state')];
            await h.invoke('autostart_set', { enabled: true });
            out.autostart.push(await h.invoke('autostart_state'));
            await h.invoke('autostart_set', { enabled: false });
            out.autostart.push(await h.invoke('autostart_state'));
            out.update = await h.invoke('update_query');
            out.open = await h.invoke('open_external', { url: 'https://app.kivora.example/portal/a' });
            out.refused = [await fails('open_external', { url: 'file:///etc/passwd' }),
                           await fails('open_external', { url: 'mailto:a@b.example?attach=/etc/passwd' })];
            // Not permitted: facilities the page may not reach at all.
            out.notPermitted = [await fails('exit_app', {}), await fails('open_path', { path: '/etc' })];
            // A new-window link goes to the default program; the document stays.
            const before = location.href;
            const a = document.createElement('a');
            a.href = 'https://example.com/neu';
            a.target = '_blank';
            a.textContent = 'x';
            document.body.appendChild(a);
            a.click();
            const plain = document.createElement('a');
            plain.href = 'mailto:support@kivora.example';
            plain.target = '_blank';
            document.body.appendChild(plain);
            plain.click();
            await new Promise((r) => setTimeout(r, 1500));
            out.stayed = location.href === before;
            return out;''')
        res = self.script_result(p)
        self.assertEqual(res['missing'], {'exists': False, 'value': None})
        self.assertEqual(res['empty'], {'exists': True, 'value': ''})
        self.assertEqual(res['removed'], [True, False])
        self.assertEqual(res['autostart'], [False, True, False])
        self.assertIsNone(res['update'])
        self.assertIsNone(res['open'])
        self.assertTrue(all(res['refused']), res['refused'])
        for text, op in zip(res['notPermitted'], ['exit_app', 'open_path']):
            self.assertIn(op, text)
        self.assertTrue(res['stayed'])
        wait_for(lambda: len(self.read_opened(opened)) >= 3, 'the default program to be asked')
        self.assertEqual(sorted(self.read_opened(opened)),
                         ['https://app.kivora.example/portal/a', 'https://example.com/neu',
                          'mailto:support@kivora.example'])
        # The delayed write reached the file, owner-only in an owner-only folder.
        settings = self.home('data', 'app.kivora.Desktop', 'kivora.json')
        wait_for(lambda: os.path.exists(settings), 'settings file')
        with open(settings, encoding='utf-8') as f:
            self.assertEqual(json.load(f), {'kv_poll_interval_ms': '120000'})
        self.assertEqual(os.stat(settings).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(os.path.dirname(settings)).st_mode & 0o777, 0o700)

    def test_settings_survive_restart_and_kills_during_writes(self):
        writer = '''
            const h = window.kivoraHost;
            const before = await h.invoke('settings_get', { key: 'kv_runs' });
            const runs = (before.exists ? Number(before.value) : 0) + 1;
            await h.invoke('settings_put', { key: 'kv_runs', value: String(runs) });
            let i = 0;
            // Pauses longer than the 100 ms save delay, so writes keep happening while it is killed.
            const tick = async () => { await h.invoke('settings_put', { key: 'kv_blob', value: 'x'.repeat(i++ * 997 % 5000) }); setTimeout(tick, 105 + (i % 4) * 10); };
            tick();
            return runs;'''
        settings = self.home('data', 'app.kivora.Desktop', 'kivora.json')
        for run in range(1, 5):
            p = self.start(script=writer)
            self.assertEqual(self.script_result(p), run)
            base.pump(0.3 + 0.17 * run)
            os.kill(p.proc.pid, signal.SIGKILL)
            p.proc.wait()
            with open(settings, encoding='utf-8') as f:
                self.assertIsInstance(json.load(f), dict)
        self.assertEqual([n for n in os.listdir(os.path.dirname(settings)) if 'unreadable' in n], [])
        # A planned end writes what is still inside its delay.
        p = self.start(script='''
            await window.kivoraHost.invoke('settings_put', { key: 'kv_last', value: 'geschrieben' });
            return 1;''')
        self.assertEqual(self.script_result(p), 1)
        p.proc.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait_exit(), 0)
        with open(settings, encoding='utf-8') as f:
            self.assertEqual(json.load(f)['kv_last'], 'geschrieben')

    def test_update_query_install_and_restart_as_the_new_version(self):
        root = self.home('lib')
        run = lambda *cmd: subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.strip()  # noqa: E731
        program = run(f'{SOURCE}/packaging/make-install-tree.sh', '--program', UPDATE_PROGRAM, '--version', '0.32.0',
                      '--root', root)
        # The new version: a launcher that announces itself, then runs the same program.
        tree = self.home('tree-0.33.0')
        os.makedirs(os.path.join(tree, 'bin'))
        with open(os.path.join(tree, 'bin', 'kivora'), 'w', encoding='utf-8') as f:
            f.write(f'#!/bin/sh\necho "kivora-test: new-version 0.33.0 pid $$"\nexec "{UPDATE_PROGRAM}" "$@"\n')
        os.chmod(os.path.join(tree, 'bin', 'kivora'), 0o755)
        served = self.home('served')
        server = FileServer(served)
        self.addCleanup(server.stop)
        run(f'{SOURCE}/packaging/build-update.sh', '--tree', tree, '--version', '0.33.0', '--secret-key', UPDATE_KEY,
            '--url-base', f'http://127.0.0.1:{server.port}/', '--out', served, '--notes', 'Neu')

        base_program = base.PROGRAM
        base.PROGRAM = program
        try:
            p = self.start(env={'KIVORA_UPDATE_URL': f'http://127.0.0.1:{server.port}/latest.json'}, script='''
                const h = window.kivoraHost;
                if (localStorage.getItem('updating')) return 'second run';
                const handle = await h.invoke('update_query');
                localStorage.setItem('updating', '1');
                await h.invoke('settings_put', { key: 'kv_before_update', value: 'ja' });
                h.invoke('update_install', { rid: handle.rid }).catch((e) => console.error(e));
                return handle;''')
        finally:
            base.PROGRAM = base_program
        handle = self.script_result(p)
        self.assertEqual((handle['available'], handle['version'], handle['currentVersion'], handle['body']),
                         (True, '0.33.0', '0.32.0', 'Neu'))
        self.assertEqual(p.wait_exit(), 0)
        line = p.wait_hook('new-version')[0]
        new_pid = int(line.rsplit(' ', 1)[1])
        self.addCleanup(lambda: process_alive(new_pid) and os.kill(new_pid, signal.SIGTERM))
        self.assertEqual(p.wait_hook('script-result', 2)[1], 'script-result "second run"')
        self.assertEqual(os.readlink(os.path.join(root, 'current')), 'versions/0.33.0')
        size = os.path.getsize(os.path.join(served, 'kivora-0.33.0-linux-x86_64.tar.gz'))
        progress = [e['payload'] for e in p.events() if e['event'] == 'update-progress']
        self.assertEqual(progress[0], {'event': 'Started', 'data': {'contentLength': size}})
        self.assertEqual(progress[-1], {'event': 'Finished', 'data': {}})
        self.assertEqual(sum(e['data']['chunkLength'] for e in progress[1:-1]), size)
        with open(self.home('data', 'app.kivora.Desktop', 'kivora.json'), encoding='utf-8') as f:
            self.assertEqual(json.load(f)['kv_before_update'], 'ja')
        os.kill(new_pid, signal.SIGTERM)
        wait_for(lambda: not process_alive(new_pid), 'the new version to end')


def main():
    global UPDATE_PROGRAM, UPDATE_KEY, SOURCE
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    parser.add_argument('--update-program', required=True)
    parser.add_argument('--update-key', required=True)
    parser.add_argument('--source', required=True)
    args, rest = parser.parse_known_args()
    base.PROGRAM = os.path.abspath(args.program)
    UPDATE_PROGRAM = os.path.abspath(args.update_program)
    UPDATE_KEY = os.path.abspath(args.update_key)
    SOURCE = os.path.abspath(args.source)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == '__main__':
    main()
