#!/usr/bin/python3
"""The desktop the Python suites run the program on, played by the test: the session bus with a
notification server, a tray watcher and its item, the X display and its windows, the program as a
process with its test hooks, and the small waits between them.

Imported by the suites in tests/host_integration and tests/shell_desktop (scripts/with-desktop.sh
puts this folder on PYTHONPATH). The suites set PROGRAM to the program under test."""
import argparse
import glob
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402
from Xlib import X, display as xdisplay  # noqa: E402
from Xlib.protocol import event as xevent  # noqa: E402

PROGRAM = None
TIMEOUT = 40.0
BACKGROUND_TITLE = 'Kivora läuft im Hintergrund'
BACKGROUND_BODY = "Rechtsklick auf das Tray-Icon → 'Beenden', um komplett zu schließen."
TOOLTIP = 'Kivora — Phishing- und Newsletter-Schutz'
APP_ID = 'app.kivora.Desktop'

NOTIFY_XML = '''<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
</interface></node>'''

WATCHER_XML = '''<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
</interface></node>'''


def pump(seconds=0.0):
    """Lets our own D-Bus services answer while we wait."""
    ctx = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while ctx.iteration(False):
            pass
        if time.monotonic() >= end:
            return
        time.sleep(0.01)


def process_alive(pid):
    try:
        with open(f'/proc/{pid}/stat', encoding='utf-8') as f:
            return f.read().rsplit(')', 1)[1].split()[0] != 'Z'
    except OSError:
        return False


def parent_pid(pid):
    try:
        with open(f'/proc/{pid}/stat', encoding='utf-8') as f:
            return int(f.read().rsplit(')', 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return 0


def child_processes(pid):
    """The living processes whose parent is `pid`, whichever of its threads started them."""
    return [int(e) for e in os.listdir('/proc') if e.isdigit() and parent_pid(int(e)) == pid and process_alive(int(e))]


def programs_with_home(program, home):
    """The pids of `program` started with this HOME (a driver or a relaunch starts them, not we)."""
    found = []
    for pid in filter(str.isdigit, os.listdir('/proc')):
        try:
            if os.readlink(f'/proc/{pid}/exe') != program:
                continue
            with open(f'/proc/{pid}/environ', 'rb') as f:
                if f'HOME={home}'.encode() in f.read().split(b'\0'):
                    found.append(int(pid))
        except OSError:
            continue
    return found


def kill_processes_with_home(home, spare=()):
    """Ends every process started with this HOME that is neither one of `spare` nor below one.
    A relaunched or updated program is not our child; left running it would keep the test's output
    pipe open and hang the whole suite."""
    marker = f'HOME={home}'.encode()
    me = os.getpid()
    killed = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit() or int(entry) == me:
            continue
        pid, ancestor = int(entry), int(entry)
        while ancestor > 1 and ancestor not in spare:
            ancestor = parent_pid(ancestor)
        if ancestor in spare:
            continue
        try:
            with open(f'/proc/{pid}/environ', 'rb') as f:
                if marker in f.read().split(b'\0'):
                    os.kill(pid, 9)
                    killed.append(pid)
        except OSError:
            pass
    # Gone for good, so the next test's program cannot hand its start over to one of them.
    end = time.monotonic() + TIMEOUT
    while any(process_alive(pid) for pid in killed) and time.monotonic() < end:
        time.sleep(0.02)


def fake_default_program(home):
    """Makes a desktop program the default for web, mail and phone addresses of the programs run
    with `home` (Program's HOME); it writes down what it was asked to open, one line each, in the
    file whose path is returned."""
    opened = os.path.join(home, 'opened.txt')
    script = os.path.join(home, 'fake-browser.sh')
    with open(script, 'w', encoding='utf-8') as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n')
    os.chmod(script, 0o755)
    apps = os.path.join(home, 'data', 'applications')
    os.makedirs(apps, exist_ok=True)
    kinds = ['x-scheme-handler/http', 'x-scheme-handler/https', 'x-scheme-handler/mailto',
             'x-scheme-handler/tel', 'x-scheme-handler/file']
    with open(os.path.join(apps, 'fake-browser.desktop'), 'w', encoding='utf-8') as f:
        f.write('[Desktop Entry]\nType=Application\nName=Fake\n'
                f'Exec={script} %u\nMimeType={";".join(kinds)};\n')
    os.makedirs(os.path.join(home, 'config'), exist_ok=True)
    with open(os.path.join(home, 'config', 'mimeapps.list'), 'w', encoding='utf-8') as f:
        f.write('[Default Applications]\n' + ''.join(f'{k}=fake-browser.desktop\n' for k in kinds))
    return opened


def read_lines(path):
    try:
        with open(path, encoding='utf-8') as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def wait_for(predicate, what, timeout=TIMEOUT):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        pump()
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError(f'timed out waiting for {what}')


class Bus:
    """The test's side of the session bus: the notification server and (on demand) the watcher."""

    def __init__(self):
        self.conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.notifications = []
        self.registrations = []
        self.capabilities = ['body']
        self._watcher_id = 0
        # Programs that called in, and those of earlier tests: a call an ended program sent just
        # before it ended can still wait in this connection's queue when the next test begins, and
        # must not count there. A program asks GetCapabilities before every Notify, so a late
        # Notify comes from a sender already known here.
        self._senders = set()
        self._earlier = set()
        node = Gio.DBusNodeInfo.new_for_xml(NOTIFY_XML)
        self.conn.register_object('/org/freedesktop/Notifications', node.interfaces[0], self._notify_call, None, None)
        self._own('org.freedesktop.Notifications')

    def _own(self, name):
        reply = self.conn.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                    'RequestName', GLib.Variant('(su)', (name, 4)), None,
                                    Gio.DBusCallFlags.NONE, -1, None)
        assert reply.unpack()[0] == 1, f'could not own {name}'

    def _release(self, name):
        self.conn.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'ReleaseName',
                            GLib.Variant('(s)', (name,)), None, Gio.DBusCallFlags.NONE, -1, None)

    def reset(self):
        """A new test: nothing recorded, and late calls of earlier tests' programs ignored."""
        self._earlier |= self._senders
        self.notifications.clear()
        self.registrations.clear()
        self.capabilities = ['body']

    def _notify_call(self, conn, sender, path, iface, method, params, invocation):
        self._senders.add(sender)
        if method == 'Notify':
            if sender not in self._earlier:
                self.notifications.append(params.unpack())
            invocation.return_value(GLib.Variant('(u)', (len(self.notifications),)))
        elif method == 'GetCapabilities':
            invocation.return_value(GLib.Variant('(as)', (self.capabilities,)))
        else:
            invocation.return_value(GLib.Variant('(ssss)', ('test', 'test', '1', '1.2')))

    def notification_signal(self, name, params):
        """What the desktop reports about a shown notification: ActionInvoked, NotificationClosed."""
        self.conn.emit_signal(None, '/org/freedesktop/Notifications', 'org.freedesktop.Notifications', name, params)
        self.conn.flush_sync(None)

    def start_watcher(self):
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self._watcher_id = self.conn.register_object('/StatusNotifierWatcher', node.interfaces[0],
                                                     self._watcher_call, self._watcher_prop, None)
        self._own('org.kde.StatusNotifierWatcher')

    def stop_watcher(self):
        if self._watcher_id:
            self._release('org.kde.StatusNotifierWatcher')
            self.conn.unregister_object(self._watcher_id)
            self._watcher_id = 0

    def _watcher_call(self, conn, sender, path, iface, method, params, invocation):
        if method == 'RegisterStatusNotifierItem' and sender not in self._earlier:
            self._senders.add(sender)
            self.registrations.append((sender, params.unpack()[0]))
        invocation.return_value(None)

    def _watcher_prop(self, conn, sender, path, iface, name):
        return {'IsStatusNotifierHostRegistered': GLib.Variant('b', True),
                'ProtocolVersion': GLib.Variant('i', 0),
                'RegisteredStatusNotifierItems': GLib.Variant('as', [r[1] for r in self.registrations])}[name]

    def call(self, name, path, iface, method, params=None, reply_type=None):
        result = {}

        def done(conn, res):
            try:
                result['value'] = conn.call_finish(res)
            except GLib.Error as e:  # noqa: PERF203
                result['error'] = e

        self.conn.call(name, path, iface, method, params, reply_type, Gio.DBusCallFlags.NONE, 20000, None, done)
        wait_for(lambda: result, f'{method} reply')
        if 'error' in result:
            raise result['error']
        return result['value'].unpack() if result['value'] is not None else None


class SystemBus:
    """A private bus in the system bus's place (the program gets it as DBUS_SYSTEM_BUS_ADDRESS),
    on which the test plays logind."""

    def __init__(self):
        self.proc = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--print-address=1'],
                                     stdout=subprocess.PIPE, text=True)
        self.address = self.proc.stdout.readline().strip()
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.conn = Gio.DBusConnection.new_for_address_sync(self.address, flags, None, None)
        self.conn.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',
                            GLib.Variant('(su)', ('org.freedesktop.login1', 0)), None, Gio.DBusCallFlags.NONE, -1, None)

    NM_XML = '''<node><interface name="org.freedesktop.NetworkManager">
      <property name="Connectivity" type="u" access="read"/>
      <property name="State" type="u" access="read"/>
    </interface></node>'''

    def play_network_manager(self):
        """NetworkManager as GIO's network monitor reads it (GIO_USE_NETWORK_MONITOR=networkmanager),
        connected; set_online() changes its connectivity."""
        self.online = True
        info = Gio.DBusNodeInfo.new_for_xml(self.NM_XML).interfaces[0]

        def get_property(_conn, _sender, _path, _iface, name):
            return self._nm_properties()[name]
        self.conn.register_object('/org/freedesktop/NetworkManager', info, None, get_property, None)
        self.conn.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',
                            GLib.Variant('(su)', ('org.freedesktop.NetworkManager', 0)), None,
                            Gio.DBusCallFlags.NONE, -1, None)

    def _nm_properties(self):
        # Connectivity 4 full, 1 none; State 70 connected globally, 20 disconnected.
        return {'Connectivity': GLib.Variant('u', 4 if self.online else 1),
                'State': GLib.Variant('u', 70 if self.online else 20)}

    def set_online(self, online):
        self.online = online
        self.conn.emit_signal(None, '/org/freedesktop/NetworkManager', 'org.freedesktop.DBus.Properties',
                              'PropertiesChanged',
                              GLib.Variant('(sa{sv}as)', ('org.freedesktop.NetworkManager', self._nm_properties(), [])))
        self.conn.flush_sync(None)

    def prepare_for_sleep(self, going_to_sleep):
        self.conn.emit_signal(None, '/org/freedesktop/login1', 'org.freedesktop.login1.Manager', 'PrepareForSleep',
                              GLib.Variant('(b)', (going_to_sleep,)))
        self.conn.flush_sync(None)

    def stop(self):
        self.conn.close_sync(None)
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()


def allow_core_dumps():
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


def backtrace_of_core(folder, pid):
    """Every thread's stack from the core the program left, where there is one and gdb to read it."""
    cores = glob.glob(os.path.join(folder, 'core')) + glob.glob(os.path.join(folder, f'core.{pid}'))
    if not cores:
        return 'no core file was written\n'
    if not shutil.which('gdb'):
        return f'core file {cores[0]} kept; gdb is not installed\n'
    out = subprocess.run(['gdb', '-q', '-batch', '-ex', 'thread apply all bt 30', PROGRAM, cores[0]],
                         capture_output=True, text=True, errors='replace', timeout=300).stdout
    os.remove(cores[0])
    return ''.join(line for line in out.splitlines(True) if not line.startswith(('[New LWP', 'warning:')))


class Program:
    def __init__(self, args, home, env_extra=None):
        env = dict(os.environ)
        env.update({'HOME': home, 'XDG_DATA_HOME': os.path.join(home, 'data'),
                    'XDG_CONFIG_HOME': os.path.join(home, 'config'), 'XDG_CACHE_HOME': os.path.join(home, 'cache'),
                    'KIVORA_TEST_HOOKS': '1', 'NO_AT_BRIDGE': '1', 'GTK_A11Y': 'none',
                    # The suites poll every second; the program's own floor is 30 s.
                    'KIVORA_TEST_SHORTEST_INTERVAL_MS': '1000'})
        env.update(env_extra or {})
        # None takes a variable away (the accessibility suite needs the bridges the others switch off).
        env = {k: v for k, v in env.items() if v is not None}
        self.lines = []
        self._lock = threading.Lock()
        self.home = home
        # Where the system writes cores into the working folder, a crashed program leaves one in its
        # test's home, and the test shows where it ended.
        self.proc = subprocess.Popen([PROGRAM, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, encoding='utf-8', errors='replace', cwd=home,
                                     preexec_fn=allow_core_dumps)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.stderr_lines = []
        self._err_reader = threading.Thread(target=lambda: self.stderr_lines.extend(self.proc.stderr), daemon=True)
        self._err_reader.start()

    def _read(self):
        for line in self.proc.stdout:
            if line.startswith('kivora-test: '):
                with self._lock:
                    self.lines.append(line[len('kivora-test: '):].rstrip('\n'))

    def hooks(self, prefix=''):
        with self._lock:
            return [line for line in self.lines if line.startswith(prefix)]

    def wait_hook(self, prefix, count=1, timeout=TIMEOUT):
        return wait_for(lambda: len(self.hooks(prefix)) >= count and self.hooks(prefix), f'"{prefix}" x{count}',
                        timeout)

    def events(self):
        return [json.loads(line[len('event '):]) for line in self.hooks('event ')]

    def wait_exit(self, timeout=TIMEOUT):
        wait_for(lambda: self.proc.poll() is not None, 'program exit', timeout)
        if self.proc.returncode != 0:
            self._err_reader.join(5)
            sys.stderr.write(f'program ended with {self.proc.returncode}; its last error lines:\n')
            sys.stderr.writelines(self.stderr_lines[-30:])
            if self.proc.returncode < 0:
                sys.stderr.write(backtrace_of_core(self.home, self.proc.pid))
        return self.proc.returncode

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._reader.join(5)
        self._err_reader.join(5)
        self.proc.stdout.close()
        self.proc.stderr.close()


class X11:
    def __init__(self):
        self.d = xdisplay.Display()
        self.WM_PROTOCOLS = self.d.intern_atom('WM_PROTOCOLS')
        self.WM_DELETE = self.d.intern_atom('WM_DELETE_WINDOW')
        self.NET_WM_PID = self.d.intern_atom('_NET_WM_PID')
        self.NET_WM_NAME = self.d.intern_atom('_NET_WM_NAME')

    def main_window(self, pid):
        # GTK also leaves a small unmapped leader window with the same name and pid: take the largest.
        best, best_area = None, -1
        for w in self.d.screen().root.query_tree().children:
            try:
                name = w.get_full_property(self.NET_WM_NAME, X.AnyPropertyType)
                prop = w.get_full_property(self.NET_WM_PID, X.AnyPropertyType)
                if not name or name.value != b'Kivora' or not prop or prop.value[0] != pid:
                    continue
                g = w.get_geometry()
                if g.width * g.height > best_area:
                    best, best_area = w, g.width * g.height
            except Exception:  # noqa: BLE001 - windows come and go
                continue
        return best

    def viewable(self, pid):
        w = self.main_window(pid)
        return w is not None and w.get_attributes().map_state == X.IsViewable

    def other_viewable(self, pid):
        """Whether a window of the program other than the main window is on screen (a popup menu)."""
        main = self.main_window(pid)
        for w in self.d.screen().root.query_tree().children:
            try:
                prop = w.get_full_property(self.NET_WM_PID, X.AnyPropertyType)
                if (prop and prop.value[0] == pid and (main is None or w.id != main.id)
                        and w.get_attributes().map_state == X.IsViewable):
                    return True
            except Exception:  # noqa: BLE001
                continue
        return False

    def close(self, pid):
        """What a window manager sends for the close button or Alt+F4."""
        w = self.main_window(pid)
        ev = xevent.ClientMessage(window=w, client_type=self.WM_PROTOCOLS,
                                  data=(32, [self.WM_DELETE, X.CurrentTime, 0, 0, 0]))
        w.send_event(ev)
        self.d.flush()

    def size(self, pid):
        g = self.main_window(pid).get_geometry()
        return g.width, g.height


class DesktopTest(unittest.TestCase):
    """One private desktop for the class (bus with the fake services, X display), a fresh home
    and program per test, and the steps the suites share."""
    bus = None
    x = None

    @classmethod
    def setUpClass(cls):
        cls.bus = Bus()
        cls.x = X11()

    def setUp(self):
        self.bus.reset()
        self.tmp = tempfile.TemporaryDirectory(prefix='kivora-it-')
        self.programs = []

    def tearDown(self):
        kill_processes_with_home(self.tmp.name, spare={p.proc.pid for p in self.programs})
        for p in self.programs:
            p.stop()
        for p in self.programs:
            criticals = [line for line in p.stderr_lines if 'CRITICAL' in line or 'Gtk-WARNING' in line]
            self.assertEqual(criticals, [], 'the program reported faults')
        self.bus.stop_watcher()
        self.wait_name_free()
        pump(0.2)
        self.tmp.cleanup()

    def system_bus(self):
        """A private bus in the system bus's place for this test, stopped after it."""
        bus = SystemBus()
        self.addCleanup(bus.stop)
        return bus

    def wait_name_free(self):
        """The next program must become the running instance, not hand its start over to one that
        is on its way out."""
        wait_for(lambda: not self.bus.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                           'NameHasOwner', GLib.Variant('(s)', (APP_ID,)))[0],
                 'the single-instance name to be free')

    def start(self, *args, env=None, script=None):
        extra = dict(env or {})
        if script:
            path = os.path.join(self.tmp.name, f'script{len(self.programs)}.js')
            with open(path, 'w', encoding='utf-8') as f:
                f.write(script)
            extra['KIVORA_TEST_SCRIPT'] = path
        p = Program(list(args), self.tmp.name, extra)
        self.programs.append(p)
        return p

    def script_result(self, program):
        line = program.wait_hook('script-')[0]
        self.assertTrue(line.startswith('script-result '), line)
        return json.loads(line[len('script-result '):])

    def item(self):
        sender, service = wait_for(lambda: self.bus.registrations and self.bus.registrations[-1], 'tray registration')
        return service

    def item_props(self, service):
        return self.bus.call(service, '/StatusNotifierItem', 'org.freedesktop.DBus.Properties', 'GetAll',
                             GLib.Variant('(s)', ('org.kde.StatusNotifierItem',)))[0]

    def menu(self, service):
        path = self.item_props(service)['Menu']
        _, layout = self.bus.call(service, path, 'com.canonical.dbusmenu', 'GetLayout',
                                  GLib.Variant('(iias)', (0, -1, [])))
        return path, [(child[0], child[1]) for child in layout[2]]

    def click_menu(self, service, label):
        path, items = self.menu(service)
        item_id = next(i for i, props in items if props.get('label') == label)
        self.bus.call(service, path, 'com.canonical.dbusmenu', 'Event',
                      GLib.Variant('(isvu)', (item_id, 'clicked', GLib.Variant('i', 0), 0)))

    # --- single instance and links -------------------------------------------------------------

    def dialog_window(self, pid):
        """The program's dialog on screen (a window of its own beside the main window)."""
        main = self.x.main_window(pid)
        for w in self.x.d.screen().root.query_tree().children:
            try:
                prop = w.get_full_property(self.x.NET_WM_PID, X.AnyPropertyType)
                if (prop and prop.value[0] == pid and (main is None or w.id != main.id)
                        and w.get_attributes().map_state == X.IsViewable):
                    return w
            except Exception:  # noqa: BLE001 - windows come and go
                continue
        return None

    def keys_to(self, window, *keys):
        subprocess.run(['xdotool', 'windowfocus', '--sync', str(window.id)], check=False, timeout=10)
        subprocess.run(['xdotool', 'key', '--clearmodifiers', *keys], check=True, timeout=10)

    def second_start(self):
        again = subprocess.run([PROGRAM], env={**os.environ, 'HOME': self.tmp.name}, capture_output=True,
                               timeout=TIMEOUT)
        self.assertEqual(again.returncode, 0)

    def relaunched(self, first):
        """The pid of the program a relaunch of `first` started, from its tray registration."""
        self.assertEqual(first.wait_exit(), 0)
        service = wait_for(lambda: len(self.bus.registrations) >= 2 and self.bus.registrations[-1][1],
                           'tray of the relaunched program')
        new_pid = self.bus.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                'GetConnectionUnixProcessID', GLib.Variant('(s)', (service,)))[0]
        self.assertNotEqual(new_pid, first.proc.pid)
        self.addCleanup(lambda: process_alive(new_pid) and os.kill(new_pid, 15))
        return new_pid, service

    def web_process(self, pid):
        """The program's web process (WebKit names it WebKitWebProcess)."""
        def find():
            for entry in os.listdir('/proc'):
                if entry.isdigit() and parent_pid(int(entry)) == pid:
                    try:
                        with open(f'/proc/{entry}/comm', encoding='utf-8') as f:
                            if f.read().startswith('WebKitWebProces') and process_alive(int(entry)):
                                return int(entry)
                    except OSError:
                        pass
            return None
        return wait_for(find, 'the web process')


def run_suite():
    """The entry of a suite whose only option is --program, the program under test; the rest of the
    command line goes to unittest."""
    global PROGRAM
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    args, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(args.program)
    unittest.main(argv=[sys.argv[0], *rest])
