#!/usr/bin/python3
"""What the program costs while it lives hidden in the tray, against devservice: CPU time of the
whole process tree (host and its WebKit processes, utime+stime from /proc) as a share of one core,
wake-ups (context switches of every thread), requests per poll cycle, settings-file writes per
cycle, PSS and anonymous memory sampled over time, and how exactly the poller kept its interval.
At the end the program is ended ("Beenden" in the tray menu, or SIGTERM) and the time until its
last web process is gone is measured.

With --unloaded the window sheds its page after a few seconds hidden (KIVORA_HIDDEN_UNLOAD_SECONDS)
and the program goes on as its background self; the run then also measures, side by side, a bare
WebKitGTK window showing the same document once it has settled, and how long showing the window
again takes until the inbox is painted (tray "Activate", then hidden again, several times) against
the bare window's cold load of the same document; and the program's PSS 13 s after its start with
--minimized (a login start, which goes straight to the background self) against the bare window's.

Runs inside scripts/with-desktop.sh (Xvfb + a private session bus); plays the notification server
and the tray watcher, and runs an unlocked keyring as a desktop session has one. Not a test.

    bench/idle.sh [--signed-out] [--unloaded] [--duration S] [--interval MS] [--memory] [--end quit|term]
"""
import argparse
import ctypes
import json
import os
import re
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import types
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'host_integration'))
import host_integration as hi  # noqa: E402
from startup import descendants as tree  # noqa: E402

APP_ID = 'app.kivora.Desktop'
EMAIL, PASSWORD = 'demo@kivora.example', 'Kivora-Demo-2026'
POLL_PATH = 'inbox/messages'
TICK = os.sysconf('SC_CLK_TCK')
TARGET_CPU = {'in': 0.05, 'out': 0.02}
TARGET_PSS_MIB = 110
TARGET_EXIT_MS = 100
TARGET_UNLOADED_RATIO = 0.5
TARGET_SHOW_AGAIN_MS = 600
# A login start (--minimized, a session stored) against a bare window at rest, 13 s after the start;
# showing the window again against the bare window's cold load of the same document.
LOGIN_START_SECONDS = 13
TARGET_LOGIN_START_RATIO = 0.25
TARGET_SHOW_AGAIN_RATIO = 1.0
BARE_LOAD_RUNS = 5
UNLOAD_SECONDS = 5
SHOW_AGAIN_RUNS = 6
# Runs in each page: answers once the inbox lists rows and the frame showing them has been drawn
# (a hidden page draws none, so only a page in sight answers), with the page's clock at that moment:
# the time from "Activate" is taken from it, not from when the answer reaches this script.
PAINTED_SCRIPT = """
const rows = () => document.querySelector('.kv-msg[data-message-id]');
if (!rows()) {
  await new Promise((resolve) => {
    const watch = new MutationObserver(() => rows() && (watch.disconnect(), resolve()));
    watch.observe(document, { childList: true, subtree: true });
  });
}
await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
return { painted: true, at: performance.timeOrigin + performance.now() };
"""


# --- the process tree --------------------------------------------------------------------------

def comm(pid):
    try:
        with open(f'/proc/{pid}/comm') as f:
            return f.read().strip()
    except OSError:
        return '?'


def cpu_ticks(pid):
    """utime+stime of every thread of the process, the ended ones included."""
    try:
        with open(f'/proc/{pid}/stat') as f:
            fields = f.read().rsplit(')', 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError, ValueError):
        return None


def switches(pid):
    """Context switches per thread id: each one is the thread waking up after sleeping (voluntary)
    or being pushed off the core (involuntary)."""
    out = {}
    try:
        tids = os.listdir(f'/proc/{pid}/task')
    except OSError:
        return out
    for tid in tids:
        try:
            with open(f'/proc/{pid}/task/{tid}/status') as f:
                n = 0
                for line in f:
                    if line.startswith(('voluntary_ctxt_switches', 'nonvoluntary_ctxt_switches')):
                        n += int(line.split()[1])
            with open(f'/proc/{pid}/task/{tid}/comm') as f:
                out[int(tid)] = (n, f.read().strip())
        except OSError:
            pass
    return out


def memory(pid):
    """(PSS, anonymous, private) in KiB from smaps_rollup. PSS shares each library page among every
    process on the machine that maps it, so it moves with whatever else runs (other WebKit programs);
    anonymous and private memory are the process's own."""
    pss = anon = private = 0
    try:
        with open(f'/proc/{pid}/smaps_rollup') as f:
            for line in f:
                if line.startswith('Pss:'):
                    pss = int(line.split()[1])
                elif line.startswith('Anonymous:'):
                    anon = int(line.split()[1])
                elif line.startswith(('Private_Clean:', 'Private_Dirty:')):
                    private += int(line.split()[1])
    except OSError:
        pass
    return pss, anon, private


class Snapshot:
    def __init__(self, root):
        self.t = time.monotonic()
        self.pids = tree(root)
        self.names = {p: comm(p) for p in self.pids}
        self.cpu = {p: cpu_ticks(p) for p in self.pids}
        self.sw = {p: switches(p) for p in self.pids}


def cpu_delta(a, b):
    """Ticks used between two snapshots, per process name."""
    out = {}
    for p in b.pids:
        end = b.cpu.get(p)
        if end is None:
            continue
        start = a.cpu.get(p) or 0  # a process started meanwhile counts from zero
        out[b.names[p]] = out.get(b.names[p], 0) + end - start
    return out


def switch_delta(a, b):
    """Wake-ups between two snapshots, per process name and per thread name."""
    per_proc, per_thread = {}, {}
    for p in b.pids:
        before = a.sw.get(p, {})
        for tid, (n, name) in b.sw.get(p, {}).items():
            d = n - before.get(tid, (0, ''))[0]
            per_proc[b.names[p]] = per_proc.get(b.names[p], 0) + d
            key = f'{b.names[p]}/{name}'
            per_thread[key] = per_thread.get(key, 0) + d
    return per_proc, per_thread


# --- settings-file writes (inotify) -------------------------------------------------------------

class FileWrites:
    """Counts the settings file being replaced (it is written to a temporary file, then renamed)."""
    IN_MOVED_TO, IN_CLOSE_WRITE = 0x80, 0x08

    def __init__(self, folder, name):
        libc = ctypes.CDLL(None, use_errno=True)
        os.makedirs(folder, mode=0o700, exist_ok=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        libc.inotify_add_watch(self.fd, folder.encode(), self.IN_MOVED_TO | self.IN_CLOSE_WRITE)
        self.name = name.encode()
        self.path = os.path.join(folder, name)
        self.times = []
        self.keys = {}  # key -> how often a write changed it (names only: no values are shown)
        self.last = self.read()

    def read(self):
        try:
            with open(self.path) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def poll(self):
        try:
            data = os.read(self.fd, 65536)
        except BlockingIOError:
            return
        i = 0
        now = time.monotonic()
        while i < len(data):
            _, mask, _, length = struct.unpack_from('iIII', data, i)
            name = data[i + 16:i + 16 + length].rstrip(b'\0')
            i += 16 + length
            if name == self.name and mask & self.IN_MOVED_TO:
                self.times.append(now)
                now_content = self.read()
                for k in set(now_content) | set(self.last):
                    if now_content.get(k) != self.last.get(k):
                        self.keys[k] = self.keys.get(k, 0) + 1
                self.last = now_content


# --- devservice --------------------------------------------------------------------------------

class Devservice:
    def __init__(self, program):
        self.proc = subprocess.Popen([program, '--port', '0', '--db', ':memory:', '--seed', 'demo', '--test-mode',
                                      '--log-requests'], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.url = None
        self.requests = []  # (monotonic time, method, path)
        ready = threading.Event()

        def read():
            for line in self.proc.stdout:
                if line.startswith('request: '):
                    method, path, _ = line[len('request: '):].split()
                    if not path.startswith('/dev/'):
                        self.requests.append((time.monotonic(), method, path))
                m = re.search(r'devservice listening on (http://127\.0\.0\.1:\d+)', line)
                if m:
                    self.url = m.group(1)
                    ready.set()

        threading.Thread(target=read, daemon=True).start()
        if not ready.wait(20):
            raise RuntimeError('devservice did not start')
        self.base = f'{self.url}/wp-json/solvane-kivora/v1/'

    def login(self):
        body = json.dumps({'email': EMAIL, 'password': PASSWORD, 'platform': 'web', 'device_name': 'bench'}).encode()
        req = urllib.request.Request(self.base + 'mobile/login', data=body, method='POST',
                                     headers={'Content-Type': 'application/json'})
        with urllib.request.urlopen(req, timeout=20) as res:
            return json.loads(res.read())

    def polls(self, since=0.0, until=float('inf')):
        return [t for t, m, p in self.requests if m == 'GET' and p.endswith(POLL_PATH) and since <= t < until]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


# --- the program -------------------------------------------------------------------------------

def start_keyring(env):
    """An unlocked Secret Service, as a desktop session has; the tokens move there from the file."""
    try:
        keyring = subprocess.Popen(['gnome-keyring-daemon', '--foreground', '--unlock', '--components=secrets'],
                                   env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
    except FileNotFoundError:
        return None
    keyring.stdin.write(b'pw\n')
    keyring.stdin.close()
    bus = hi.Gio.bus_get_sync(hi.Gio.BusType.SESSION, None)

    def owned():
        reply = bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'NameHasOwner',
                              hi.GLib.Variant('(s)', ('org.freedesktop.secrets',)), None, hi.Gio.DBusCallFlags.NONE,
                              -1, None)
        return reply.unpack()[0]

    hi.wait_for(owned, 'the keyring', timeout=15)
    return keyring


def seed_settings(folder, interval_ms, tokens):
    values = {'kv_poll_interval_ms': str(interval_ms), 'kv_tour_seen': '1'}
    if tokens:
        values.update({'kv_access_token': tokens['access_token'], 'kv_refresh_token': tokens['refresh_token']})
    os.makedirs(folder, mode=0o700, exist_ok=True)
    path = os.path.join(folder, 'kivora.json')
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 'w') as f:
        json.dump(values, f)


def quit_from_tray(bus):
    service = hi.wait_for(lambda: bus.registrations and bus.registrations[-1][1], 'the tray item')
    path = bus.call(service, '/StatusNotifierItem', 'org.freedesktop.DBus.Properties', 'Get',
                    hi.GLib.Variant('(ss)', ('org.kde.StatusNotifierItem', 'Menu')))[0]
    _, layout = bus.call(service, path, 'com.canonical.dbusmenu', 'GetLayout', hi.GLib.Variant('(iias)', (0, -1, [])))
    item = next(c[0] for c in layout[2] if c[1].get('label') == 'Beenden')
    bus.call(service, path, 'com.canonical.dbusmenu', 'Event',
             hi.GLib.Variant('(isvu)', (item, 'clicked', hi.GLib.Variant('i', 0), 0)))


def end_and_time(proc, bus, how):
    """Ends the program; gives the ms from the host's exit until its last former child is gone."""
    children = [p for p in tree(proc.pid) if p != proc.pid]
    asked = time.monotonic()
    if how == 'quit':
        quit_from_tray(bus)
    else:
        proc.send_signal(signal.SIGTERM)
    while proc.poll() is None:
        hi.pump(0.001)
    ended = time.monotonic()
    last = ended
    while any(hi.process_alive(p) for p in children) and time.monotonic() - ended < 10:
        time.sleep(0.001)
        last = time.monotonic()
    survivors = [p for p in children if hi.process_alive(p)]
    for p in survivors:
        os.kill(p, signal.SIGKILL)
    return (last - ended) * 1000, (ended - asked) * 1000, len(children), len(survivors)


# --- the run -----------------------------------------------------------------------------------

def pct(ticks, seconds):
    return ticks / TICK / seconds * 100


def report_intervals(stamps, interval_ms):
    """On time: no tick skipped (a gap of 1.5 intervals or more) and no drift (the mean gap within
    1 % of the interval). The gaps are taken where devservice answers, so single ones also carry the
    service's and the network's delays, which a busy machine stretches; they are shown, not judged."""
    gaps = [(b - a) * 1000 for a, b in zip(stamps, stamps[1:])]
    if not gaps:
        return 'poller: fewer than two cycles in the window', False
    dev = sorted(abs(g - interval_ms) for g in gaps)
    p95 = dev[min(len(dev) - 1, int(len(dev) * 0.95))]
    skipped = sum(1 for g in gaps if g >= 1.5 * interval_ms)
    mean = statistics.fmean(gaps)
    ok = skipped == 0 and abs(mean - interval_ms) <= interval_ms * 0.01
    return (f'poller: {len(gaps)} gaps, mean {mean:.0f} ms, min {min(gaps):.0f}, max {max(gaps):.0f} '
            f'(interval {interval_ms} ms; deviation p95 {p95:.0f} ms; {skipped} ticks skipped) '
            f'{"on time" if ok else "NOT on time"}'), ok


def parse_args():
    ap = argparse.ArgumentParser()
    ap.add_argument('program')
    ap.add_argument('devservice')
    ap.add_argument('--bare', default='build/bench/startup_bare_window', help='the bare window (bench/startup.sh builds it)')
    ap.add_argument('--dist', default='client/dist')
    ap.add_argument('--signed-out', action='store_true')
    ap.add_argument('--duration', type=float, default=300, help='seconds measured (default 300)')
    ap.add_argument('--interval', type=int, default=120000, help='poll interval in ms (default 120000)')
    ap.add_argument('--memory', action='store_true', help='1 s interval for 1000 cycles, memory over time')
    ap.add_argument('--cycles', type=int, default=1000)
    ap.add_argument('--end', choices=['quit', 'term'], default='quit')
    ap.add_argument('--threads', action='store_true', help='list the threads that woke up most')
    ap.add_argument('--unloaded', action='store_true',
                    help=f'the page shed after {UNLOAD_SECONDS} s hidden; with a bare window and show-again times')
    args = ap.parse_args()
    if args.memory:
        args.interval = 1000
        args.duration = args.cycles * args.interval / 1000
    args.signed_in = not args.signed_out
    return args


def settle(args, proc, service):
    """The start of the measured window: signed in, the second poll (the start's burst is over);
    signed out, once the sign-in view has been quiet for a while."""
    if args.unloaded:
        hi.wait_for(lambda: len(tree(proc.pid)) == 1, 'the page shed', timeout=120)
        shed = time.monotonic()
        if args.signed_in:
            hi.wait_for(lambda: len(service.polls(shed)) >= 1, 'a cycle of the background self',
                        timeout=max(120, 3 * args.interval / 1000))
        hi.pump(15)  # the new image's own start is over
        return time.monotonic()
    if args.signed_in:
        hi.wait_for(lambda: len(service.polls()) >= 2, 'two poll cycles', timeout=max(120, 3 * args.interval / 1000))
        return service.polls()[1]
    hi.wait_for(lambda: len(tree(proc.pid)) >= 3, 'the web processes', timeout=60)
    hi.pump(15)
    return time.monotonic()


def sample_memory(root):
    """Summed (PSS, anonymous, private) of the tree, and (PSS, anonymous) per process name."""
    total, by_name = [0, 0, 0], {}
    for p in tree(root):
        m = memory(p)
        total = [a + b for a, b in zip(total, m)]
        by_name[comm(p)] = m[:2]
    return total, by_name


def bare_window(args, settle_seconds):
    """A bare WebKitGTK window showing the same document: the time from its start to the loaded
    document in ms, and its PSS once it has settled for `settle_seconds` (None for 0)."""
    started = time.monotonic()
    proc = subprocess.Popen([args.bare, args.dist], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        for line in proc.stdout:
            if 'load-finished' in line:
                break
        loaded = (time.monotonic() - started) * 1000
        if not settle_seconds:
            return loaded, None
        hi.pump(settle_seconds)
        return loaded, sample_memory(proc.pid)[0][0]
    finally:
        proc.terminate()
        proc.wait(10)


def bare_window_pss(args):
    return bare_window(args, 15)[1]


def bare_window_loads(args):
    return [bare_window(args, 0)[0] for _ in range(BARE_LOAD_RUNS)]


def activate_from_tray(bus):
    service = hi.wait_for(lambda: bus.registrations and bus.registrations[-1][1], 'the tray item')
    bus.call(service, '/StatusNotifierItem', 'org.kde.StatusNotifierItem', 'Activate', hi.GLib.Variant('(ii)', (0, 0)))


def show_again_times(proc, bus, args):
    """From the tray's "Activate" to the painted inbox, each time after the page was shed; the window
    is closed into the tray again in between."""
    x = hi.X11()
    times = []
    for _ in range(SHOW_AGAIN_RUNS):
        before = len(args.hooks('script-result'))
        registrations = len(bus.registrations)
        asked = time.time() * 1000  # the page's clock is the wall clock too
        activate_from_tray(bus)
        hi.wait_for(lambda: len(args.hooks('script-result')) > before, 'the painted inbox', timeout=30)
        answer = json.loads(args.hooks('script-result')[-1].split(' ', 2)[2])
        times.append(answer['at'] - asked)
        hi.wait_for(lambda: x.viewable(proc.pid), 'the window in sight')
        x.close(proc.pid)
        hi.wait_for(lambda: len(tree(proc.pid)) == 1, 'the page shed again', timeout=60)
        hi.wait_for(lambda: len(bus.registrations) > registrations, 'the tray item of the background self')
    return times


def login_start(proc, started):
    """PSS of the whole tree 13 s after a login start, and how many processes it has then."""
    hi.pump(max(0.0, LOGIN_START_SECONDS - (time.monotonic() - started)))
    return sample_memory(proc.pid)[0][0], len(tree(proc.pid))


def measure(args, proc, service, bus, writes, errors, started):
    if args.unloaded:
        login = login_start(proc, started)
    begin_at = settle(args, proc, service)
    writes.poll()
    writes.keys.clear()
    r = types.SimpleNamespace(start=Snapshot(proc.pid), mem=[], by_name={})
    step = max(1.0, args.duration / 200)
    while time.monotonic() - r.start.t < args.duration:
        hi.pump(min(step, args.duration - (time.monotonic() - r.start.t)))
        writes.poll()
        (pss, anon, private), r.by_name = sample_memory(proc.pid)
        r.mem.append((time.monotonic() - r.start.t, len(service.polls(begin_at)), pss, anon, private))
        if proc.poll() is not None:
            raise RuntimeError('the program ended during the run:\n' + ''.join(errors))
    r.end = Snapshot(proc.pid)
    writes.poll()
    r.seconds = r.end.t - r.start.t
    r.stamps = service.polls(begin_at - 0.001, r.end.t)
    r.cycles = len(service.polls(r.start.t, r.end.t))
    r.requests = [(m, p) for t, m, p in service.requests if r.start.t <= t < r.end.t]
    r.writes = len([t for t in writes.times if r.start.t <= t < r.end.t])
    r.written_keys = dict(writes.keys)
    r.per_proc, r.per_thread = switch_delta(r.start, r.end)
    r.cpu = cpu_delta(r.start, r.end)
    if args.unloaded:
        r.login_pss, r.login_processes = login
        r.bare_pss = bare_window_pss(args)
        r.bare_loads = bare_window_loads(args)
        r.show_again = show_again_times(proc, bus, args)
    r.exit_ms, r.ending_ms, r.children, r.survivors = end_and_time(proc, bus, args.end)
    return r


def run(args):
    home = tempfile.mkdtemp(prefix='kivora-idle-')
    env = {**os.environ, 'HOME': home, 'XDG_DATA_HOME': f'{home}/data', 'XDG_CONFIG_HOME': f'{home}/config',
           'XDG_CACHE_HOME': f'{home}/cache', 'XDG_RUNTIME_DIR': f'{home}/run'}
    os.makedirs(env['XDG_RUNTIME_DIR'], mode=0o700)
    bus = hi.Bus()
    bus.capabilities = ['body', 'actions']
    bus.start_watcher()
    keyring = start_keyring(env)
    service = Devservice(args.devservice)
    folder = os.path.join(env['XDG_DATA_HOME'], APP_ID)
    seed_settings(folder, args.interval, service.login() if args.signed_in else None)
    writes = FileWrites(folder, 'kivora.json')
    env['KIVORA_SERVICE_URL'] = service.base
    # Without --unloaded the page stays, as in the runs before the program could shed it.
    env['KIVORA_HIDDEN_UNLOAD_SECONDS'] = str(UNLOAD_SECONDS) if args.unloaded else '0'
    if args.unloaded:
        script = os.path.join(home, 'painted.js')
        with open(script, 'w') as f:
            f.write(PAINTED_SCRIPT)
        env.update({'KIVORA_TEST_HOOKS': '1', 'KIVORA_TEST_SCRIPT': script})
    if args.interval < 30000:
        # The program raises a shorter interval to the account page's 30 s unless its test hooks
        # ask for less.
        env.update({'KIVORA_TEST_HOOKS': '1', 'KIVORA_TEST_SHORTEST_INTERVAL_MS': str(args.interval)})
    started = time.monotonic()
    proc = subprocess.Popen([args.program, '--minimized'], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    errors, lines = [], []
    threading.Thread(target=lambda: errors.extend(proc.stderr), daemon=True).start()
    threading.Thread(target=lambda: lines.extend(proc.stdout), daemon=True).start()
    args.hooks = lambda prefix: [l for l in list(lines) if l.startswith('kivora-test: ' + prefix)]
    try:
        return measure(args, proc, service, bus, writes, errors, started)
    finally:
        if proc.poll() is None:
            proc.kill()
        hi.kill_processes_with_home(home)
        service.stop()
        if keyring:
            keyring.terminate()
            keyring.wait(10)
        subprocess.run(['rm', '-rf', home], check=False)


def met(ok):
    return 'met' if ok else 'NOT met'


def report_cpu(args, r):
    total = sum(r.cpu.values())
    target = TARGET_CPU['in' if args.signed_in else 'out']
    print(f'  CPU        {pct(total, r.seconds):.3f} % of one core ({total / TICK:.2f} s)   target <= {target} %   '
          f'{met(pct(total, r.seconds) <= target)}')
    for name, t in sorted(r.cpu.items(), key=lambda x: -x[1]):
        print(f'             {name:18s} {t / TICK:6.2f} s  {pct(t, r.seconds):.3f} %')
    print(f'  wake-ups   {sum(r.per_proc.values()) / r.seconds:.1f}/s  ' +
          '  '.join(f'{k} {v / r.seconds:.1f}/s' for k, v in sorted(r.per_proc.items(), key=lambda x: -x[1])))
    if args.threads:
        for k, v in sorted(r.per_thread.items(), key=lambda x: -x[1])[:12]:
            print(f'             {k:40s} {v / r.seconds:7.2f}/s')


def report_requests(args, r):
    by_path = {}
    for m, p in r.requests:
        key = f'{m} {p.rsplit("/v1/", 1)[-1]}'
        by_path[key] = by_path.get(key, 0) + 1
    per = max(1, r.cycles)
    print(f'  cycles     {r.cycles}; requests per cycle {len(r.requests) / per:.2f} (' +
          ', '.join(f'{k} x{v}' for k, v in sorted(by_path.items())) + ')')
    changed = ', '.join(f'{k} x{v}' for k, v in sorted(r.written_keys.items()))
    print(f'  settings   {r.writes} file writes, {r.writes / per:.2f} per cycle' + (f' (changed: {changed})' if changed else ''))
    line = report_intervals(r.stamps, args.interval)[0] if args.signed_in else 'poller: not running (signed out)'
    print('  ' + line)


def report_memory(r):
    pss = [m[2] for m in r.mem]
    med = statistics.median(pss) / 1024
    print(f'  memory     PSS median {med:.1f} MiB (min {min(pss) / 1024:.1f}, max {max(pss) / 1024:.1f})   '
          f'target <= {TARGET_PSS_MIB} MiB   {met(med <= TARGET_PSS_MIB)};   '
          f'private median {statistics.median(m[4] for m in r.mem) / 1024:.1f} MiB, '
          f'anonymous median {statistics.median(m[3] for m in r.mem) / 1024:.1f} MiB')
    print('             (PSS shares library pages with every other process mapping them: it is lower while other '
          'WebKit programs run, about 200 MiB when none does)')
    print('             last: ' + '  '.join(f'{k} PSS {a / 1024:.1f} / anon {b / 1024:.1f} MiB'
                                           for k, (a, b) in sorted(r.by_name.items(), key=lambda x: -x[1][0])))


def report_memory_trend(r):
    after = [m for m in r.mem if m[1] >= 200]
    if len(after) >= 10:
        # Garbage collection makes single samples jump: compare the medians of the first and the
        # last fifth after cycle 200, and fit a line through all of them.
        fifth = max(1, len(after) // 5)
        early = statistics.median(m[3] for m in after[:fifth]) / 1024
        late = statistics.median(m[3] for m in after[-fifth:]) / 1024
        xs, ys = [m[1] for m in after], [m[3] / 1024 for m in after]
        mx, my = statistics.fmean(xs), statistics.fmean(ys)
        slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / max(1e-9, sum((x - mx) ** 2 for x in xs))
        growth = late - early
        print(f'  anon       cycles {after[0][1]}-{after[fifth - 1][1]}: median {early:.1f} MiB; cycles '
              f'{after[-fifth][1]}-{after[-1][1]}: median {late:.1f} MiB (growth {growth:+.1f} MiB, '
              f'trend {slope * 1000:+.2f} MiB per 1000 cycles)   target: no growth after cycle 200   '
              f'{met(growth <= 1.0 and slope * 1000 <= 1.0)}')
    for m in r.mem[::max(1, len(r.mem) // 10)] + [r.mem[-1]]:
        print(f'             t={m[0]:6.0f} s  cycle {m[1]:5d}  PSS {m[2] / 1024:6.1f} MiB  anon {m[3] / 1024:6.1f} MiB'
              f'  private {m[4] / 1024:6.1f} MiB')


def report_unloaded(r):
    pss = statistics.median(m[2] for m in r.mem)
    ratio = pss / r.bare_pss
    print(f'  unloaded   PSS {pss / 1024:.1f} MiB against a bare WebKitGTK window\'s {r.bare_pss / 1024:.1f} MiB '
          f'in the same run: {ratio:.2f}x   target <= {TARGET_UNLOADED_RATIO}x   {met(ratio <= TARGET_UNLOADED_RATIO)}')
    ratio = r.login_pss / r.bare_pss
    print(f'  login start PSS {r.login_pss / 1024:.1f} MiB {LOGIN_START_SECONDS} s after a start with --minimized '
          f'({r.login_processes} process{"es" if r.login_processes != 1 else ""}) against the bare window at rest: '
          f'{ratio:.2f}x   target <= {TARGET_LOGIN_START_RATIO}x   {met(ratio <= TARGET_LOGIN_START_RATIO)}')
    # The first showing after a login start builds the page for the first time; every later one
    # paints from what the page before it held.
    first, again = r.show_again[0], r.show_again[1:]
    med = statistics.median(again)
    bare = statistics.median(r.bare_loads)
    print(f'  show again tray "Activate" to the painted inbox: median {med:.0f} ms '
          f'({", ".join(f"{t:.0f}" for t in again)}; the first showing after the login start {first:.0f} ms)   '
          f'target <= {TARGET_SHOW_AGAIN_MS} ms   {met(med <= TARGET_SHOW_AGAIN_MS)}')
    print(f'             against the bare window\'s cold load of the same document, median {bare:.0f} ms '
          f'({", ".join(f"{t:.0f}" for t in r.bare_loads)}): {med / bare:.2f}x   target <= {TARGET_SHOW_AGAIN_RATIO}x   '
          f'{met(med / bare <= TARGET_SHOW_AGAIN_RATIO)}')


def main():
    args = parse_args()
    r = run(args)
    state = ('signed in' if args.signed_in else 'signed out') + (', page shed' if args.unloaded else '')
    print(f'idle benchmark: hidden in the tray, {state}, interval {args.interval} ms, {r.seconds:.0f} s measured '
          f'(Xvfb, software rendering, private session bus, devservice; load average {os.getloadavg()[0]:.1f})')
    report_cpu(args, r)
    report_requests(args, r)
    report_memory(r)
    if args.unloaded:
        report_unloaded(r)
    if args.memory:
        report_memory_trend(r)
    how = '"Beenden" in the tray menu' if args.end == 'quit' else 'SIGTERM'
    print(f'  exit       {how}: the host ended after {r.ending_ms:.0f} ms, its {r.children} web processes '
          f'{r.exit_ms:.0f} ms after it (target <= {TARGET_EXIT_MS} ms) '
          f'{met(r.exit_ms <= TARGET_EXIT_MS and not r.survivors)}'
          + (f'; {r.survivors} still alive after 10 s' if r.survivors else ''))


if __name__ == '__main__':
    main()
