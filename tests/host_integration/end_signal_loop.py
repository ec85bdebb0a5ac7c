#!/usr/bin/python3
"""The end of the desktop session at any moment: SIGTERM, many times, at random points of the
program's life — during the start, while the page signs in, while the alarm bell polls and renews
its token, across the change into the background self and back, with a question open. Every run
must end by the signal's handler (exit code 0) or by the signal itself before the handler exists,
never by an abort or a crash, and leave a settings file that reads as before: the same session.

Runs inside scripts/with-desktop.sh; KIVORA_END_SIGNAL_RUNS sets the number of runs (200)."""
import json
import os
import random
import signal
import subprocess
import sys
import time

import desktop_fakes as base
from desktop_fakes import pump, wait_for
from hostile_service import FakeService, dangerous

RUNS = int(os.environ.get('KIVORA_END_SIGNAL_RUNS', '200'))
QUESTION = "await window.kivoraHost.invoke('confirm', { message: 'Offene Frage?', action: 'Löschen' });"


class EndSignalTest(base.DesktopTest):
    def test_sigterm_at_random_moments_never_aborts_and_keeps_the_session(self):
        service = FakeService()
        self.addCleanup(service.stop)
        service.inbox = json.dumps({'items': [dangerous(i) for i in range(1, 6)]}).encode()
        rng = random.Random(int(os.environ.get('KIVORA_END_SIGNAL_SEED', '4711')))
        settings = os.path.join(self.tmp.name, 'data', 'app.kivora.Desktop', 'kivora.json')
        os.makedirs(os.path.dirname(settings), mode=0o700, exist_ok=True)
        session = {'kv_access_token': 'A1', 'kv_refresh_token': 'R1', 'kv_poll_interval_ms': '1000', 'kv_tour_seen': '1'}
        with open(settings, 'w', encoding='utf-8') as f:
            json.dump(session, f)
        ends = {}
        for run in range(RUNS):
            # Every fourth run the token is refused, so a refresh may be on its way at the end; the
            # service then rotates the pair, and the file must hold the pair it handed out last.
            refused = run % 4 == 3
            service.inbox_status = 401 if refused else 200
            pair = (f'A{run + 2}', f'R{run + 2}')
            service.refresh = (200, {}, json.dumps({'ok': True, 'access_token': pair[0], 'refresh_token': pair[1]}).encode())
            # Every third run starts as a login start does, in the background self, and a second
            # start turns it into its window's self: the change of image falls into the window.
            changes = run % 3 == 1
            env = {'KIVORA_SERVICE_URL': service.base, 'KIVORA_HIDDEN_UNLOAD_SECONDS': '1' if changes else '0'}
            p = self.start('--minimized', env=env, script=QUESTION if run % 5 == 2 else None)
            if changes:
                time.sleep(rng.uniform(0, 1.5))
                subprocess.Popen([base.PROGRAM], env={**os.environ, 'HOME': self.tmp.name},
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(rng.uniform(0, 2.5))
            p.proc.send_signal(signal.SIGTERM)
            code = p.wait_exit(timeout=60)
            self.assertIn(code, (0, -signal.SIGTERM), f'run {run}: ended with {code}')
            ends[code] = ends.get(code, 0) + 1
            self.assertFalse(any(n.startswith('core') for n in os.listdir(self.tmp.name)), f'run {run} left a core')
            with open(settings, encoding='utf-8') as f:
                stored = json.load(f)
            tokens = (stored.get('kv_access_token'), stored.get('kv_refresh_token'))
            self.assertIn(tokens, [(session['kv_access_token'], session['kv_refresh_token']), pair], f'run {run}')
            session.update(kv_access_token=tokens[0], kv_refresh_token=tokens[1])
            self.assertEqual({k: stored.get(k) for k in ('kv_poll_interval_ms', 'kv_tour_seen')},
                             {'kv_poll_interval_ms': '1000', 'kv_tour_seen': '1'}, f'run {run}')
            base.kill_processes_with_home(self.tmp.name, spare={p.proc.pid})
            self.wait_name_free()
            pump(0.05)
        sys.stderr.write(f'{RUNS} runs ended: {ends}\n')


if __name__ == '__main__':
    base.run_suite()
