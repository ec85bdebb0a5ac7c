#!/usr/bin/python3
"""Start-up benchmark: time from exec to the entry document's load-finished, and the summed
RSS/PSS of the program and its web processes at that moment, for the program and for a bare
WebKitGTK window showing the same document. Runs inside a private X display and session bus."""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            with open(f'/proc/{p}/task/{p}/children') as f:
                todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return out


def memory(pid):
    rss = pss = 0
    pids = descendants(pid)
    for p in pids:
        try:
            with open(f'/proc/{p}/smaps_rollup') as f:
                for line in f:
                    if line.startswith('Rss:'):
                        rss += int(line.split()[1])
                    elif line.startswith('Pss:'):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss / 1024, pss / 1024, len(pids)


def run_once(cmd, env, marker):
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        for line in proc.stdout:
            if marker in line:
                elapsed = (time.monotonic() - start) * 1000
                time.sleep(0.3)  # let the web processes settle after the load
                rss, pss, n = memory(proc.pid)
                return elapsed, rss, pss, n
        raise RuntimeError(f'{cmd[0]} ended before loading')
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    program, bare, dist = sys.argv[1:4]
    runs = int(os.environ.get('BENCH_RUNS', '5'))
    results = {'kivora': [], 'bare': []}
    for i in range(runs):
        with tempfile.TemporaryDirectory() as home:
            env = {**os.environ, 'HOME': home, 'XDG_DATA_HOME': f'{home}/data', 'XDG_CACHE_HOME': f'{home}/cache',
                   'XDG_CONFIG_HOME': f'{home}/config', 'NO_AT_BRIDGE': '1', 'KIVORA_TEST_HOOKS': '1'}
            # Alternate the order so neither side always starts with warm caches.
            order = [('kivora', [program], 'load-finished'), ('bare', [bare, dist], 'load-finished')]
            if i % 2:
                order.reverse()
            for name, cmd, marker in order:
                results[name].append(run_once(cmd, env, marker))
    med = {k: [statistics.median(r[j] for r in v) for j in range(4)] for k, v in results.items()}
    print(f'startup benchmark, {runs} runs each, medians (Xvfb, software rendering):')
    for k in ('kivora', 'bare'):
        t, rss, pss, n = med[k]
        print(f'  {k:7s} load-finished {t:7.0f} ms   RSS {rss:6.0f} MiB   PSS {pss:6.0f} MiB   processes {n:.0f}')
    print(f'  ratio   time {med["kivora"][0] / med["bare"][0]:.2f}x   RSS {med["kivora"][1] / med["bare"][1]:.2f}x'
          f'   PSS {med["kivora"][2] / med["bare"][2]:.2f}x   (target: time <= 1.3x, memory <= 1.15x)')


if __name__ == '__main__':
    main()
