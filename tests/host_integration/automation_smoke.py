#!/usr/bin/python3
"""With KIVORA_AUTOMATION=1 the real program accepts a WebKitWebDriver session on its main view:
the driver starts it, sees its document, runs script that reaches the bridge, and ends it.
Without the variable the driver cannot attach. Runs inside scripts/with-desktop.sh."""
import json
import shutil
import os
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

import desktop_fakes as base  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def request(port, method, path, body=None, timeout=60):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(f'http://127.0.0.1:{port}{path}', data=data, method=method,
                                 headers={'Content-Type': 'application/json'})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return json.loads(r.read() or b'null')
    except urllib.error.HTTPError as e:
        return json.loads(e.read() or b'null')


def session(port, timeout):
    try:
        return request(port, 'POST', '/session', {'capabilities': {'alwaysMatch': {
            'webkitgtk:browserOptions': {'binary': PROGRAM, 'args': []}}}}, timeout=timeout)
    except TimeoutError:
        return {'value': {'error': 'timeout'}}


def kill_programs_of(home):
    """Ends what the driver started and left behind (the program without automation)."""
    for pid in base.programs_with_home(PROGRAM, home):
        os.kill(pid, 15)


def run_driver(automation):
    home = tempfile.mkdtemp(prefix='kivora-wd-')
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f'{home}/data', XDG_CONFIG_HOME=f'{home}/config',
               XDG_CACHE_HOME=f'{home}/cache', NO_AT_BRIDGE='1')
    if automation:
        env['KIVORA_AUTOMATION'] = '1'
    port = free_port()
    driver = subprocess.Popen(['WebKitWebDriver', f'--port={port}', '--host=127.0.0.1'], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    failures = []
    try:
        for _ in range(100):
            try:
                request(port, 'GET', '/status', timeout=2)
                break
            except OSError:
                time.sleep(0.1)
        # Attaching takes a second or two; without automation the driver would wait for minutes.
        created = session(port, 60 if automation else 15)['value']
        if not automation:
            if 'sessionId' in created:
                failures.append('a driver attached without KIVORA_AUTOMATION=1')
            return failures
        if 'sessionId' not in created:
            raise AssertionError(f'no session: {created}')
        sid = created['sessionId']
        url = request(port, 'GET', f'/session/{sid}/url')['value']
        if url != 'kivora-app://app/index.html':
            failures.append(f'url {url}')
        result = request(port, 'POST', f'/session/{sid}/execute/async', {'script': '''
            const done = arguments[arguments.length - 1];
            const h = window.kivoraHost;
            h.invoke('settings_put', { key: 'kv_tour_seen', value: '1' })
              .then(() => h.invoke('settings_get', { key: 'kv_tour_seen' }))
              .then((v) => done({ version: h.config.version, value: v }), (e) => done(String(e)));''', 'args': []})
        if result.get('value') != {'version': '0.32.0', 'value': {'exists': True, 'value': '1'}}:
            failures.append(f'script {result}')
        request(port, 'DELETE', f'/session/{sid}')
    finally:
        driver.terminate()
        driver.wait(10)
        kill_programs_of(home)
        time.sleep(0.5)
        shutil.rmtree(home, ignore_errors=True)
    return failures


def main():
    start = time.monotonic()
    failures = run_driver(True)
    failures += run_driver(False)
    print(f'({time.monotonic() - start:.1f} s)')
    if failures:
        print('FAIL:', *failures, sep='\n  ')
        return 1
    print('automation: ok')
    return 0


if __name__ == '__main__':
    sys.exit(main())
