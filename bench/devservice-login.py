#!/usr/bin/python3
"""devservice sign-in costs with real password hashing (no test mode): the answer time of a
login to a known and to an unknown address (they should match, or the time tells which
addresses exist), and the answer time of `GET me` while eight wrong-password logins run at once
(it should stay that of an idle service).
    bench/devservice-login.py [path to kivora-devservice] [rounds]"""
import http.client
import json
import statistics
import subprocess
import sys
import threading
import time

BASE = '/wp-json/solvane-kivora/v1/'
BINARY = sys.argv[1] if len(sys.argv) > 1 else 'build/kivora-devservice'
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 12
PASSWORD = 'Kivora-Demo-2026'


def call(port, method, path, body=None, token=None):
    conn = http.client.HTTPConnection('127.0.0.1', port, timeout=60)
    headers = {'Content-Type': 'application/json'}
    if token:
        headers['Authorization'] = 'Bearer ' + token
    start = time.perf_counter()
    conn.request(method, BASE + path, json.dumps(body) if body is not None else None, headers)
    res = conn.getresponse()
    data = res.read()
    elapsed = (time.perf_counter() - start) * 1000
    conn.close()
    return res.status, json.loads(data or b'{}'), elapsed


def login(port, email, password):
    return call(port, 'POST', 'mobile/login', {'email': email, 'password': password})


def median_ms(samples):
    return f'{statistics.median(samples):7.1f} ms (min {min(samples):.1f}, max {max(samples):.1f})'


def main():
    proc = subprocess.Popen([BINARY, '--port', '0', '--seed', 'demo'], stdout=subprocess.PIPE, text=True)
    try:
        port = None
        for line in proc.stdout:
            if line.startswith('devservice listening on http://127.0.0.1:'):
                port = int(line.rsplit(':', 1)[1])
                break
        threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
        assert port, 'devservice did not start'

        # Wrong passwords are limited per address; every round uses fresh addresses or a success.
        known_ok, known_bad, unknown = [], [], []
        for i in range(ROUNDS):
            known_ok.append(login(port, 'demo@kivora.example', PASSWORD)[2])
            unknown.append(login(port, f'niemand{i}@kivora.example', 'falsches-Passwort')[2])
        for email in ['neu', 'offen', 'gesperrt', 'gekuendigt']:
            for _ in range(3):
                known_bad.append(login(port, f'{email}@kivora.example', 'falsches-Passwort')[2])
        print(f'login, known address, right password:  {median_ms(known_ok)}')
        print(f'login, known address, wrong password:  {median_ms(known_bad)}')
        print(f'login, unknown address:                {median_ms(unknown)}')

        token = login(port, 'demo@kivora.example', PASSWORD)[1]['access_token']
        idle = [call(port, 'GET', 'me', token=token)[2] for _ in range(ROUNDS)]
        print(f'GET me, idle service:                  {median_ms(idle)}')

        busy, stop = [], threading.Event()

        def bad_logins(n):
            i = 0
            while not stop.is_set():
                login(port, f'last{n}-{i}@kivora.example', 'falsches-Passwort')
                login(port, 'demo@kivora.example', PASSWORD)
                i += 1

        workers = [threading.Thread(target=bad_logins, args=(n,)) for n in range(8)]
        for w in workers:
            w.start()
        time.sleep(0.5)
        for _ in range(ROUNDS):
            busy.append(call(port, 'GET', 'me', token=token)[2])
            time.sleep(0.05)
        stop.set()
        for w in workers:
            w.join()
        print(f'GET me, while 8 clients sign in:       {median_ms(busy)}')
    finally:
        proc.terminate()
        proc.wait()


if __name__ == '__main__':
    main()
