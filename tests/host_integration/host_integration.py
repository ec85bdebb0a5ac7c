#!/usr/bin/python3
"""The desktop program, end to end: single instance and link hand-over, start in the tray,
close to tray with its one notice, tray item and menu over D-Bus, the bridge inside the page.

Runs inside scripts/with-desktop.sh (Xvfb + a private session bus). The program is started with
KIVORA_TEST_HOOKS=1, which makes it print "kivora-test: ..." lines (load finished, window mapped,
events as the page received them, results of KIVORA_TEST_SCRIPT)."""
import os

import desktop_fakes as base
from desktop_fakes import *  # noqa: F401,F403  the desktop the tests below run on
class HostTest(base.DesktopTest):
    def test_link_of_a_second_start_reaches_the_page_twice_in_order(self):
        self.bus.start_watcher()
        first = self.start()
        first.wait_hook('load-finished')
        pid = first.proc.pid
        wait_for(lambda: self.x.viewable(pid), 'window shown')
        first_window_count = len(first.hooks('window-mapped'))

        second = subprocess.run([base.PROGRAM, 'kivora://verify?token=a b'], env={**os.environ, 'HOME': self.tmp.name,
                                'KIVORA_TEST_HOOKS': '1', 'NO_AT_BRIDGE': '1'}, capture_output=True, text=True,
                                timeout=TIMEOUT)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertNotIn('kivora-test:', second.stdout)  # ended before creating anything

        first.wait_hook('event ', 2)
        self.assertEqual(first.events(), [
            {'event': 'deep-link-url', 'payload': 'kivora://verify?token=a%20b'},
            {'event': 'deep-link-url', 'payload': 'kivora://verify?token=a b'},
        ])
        # Signed out, the page asks once before a confirmation link signs anyone in: declined here.
        first.wait_hook('dialog Diesen Bestätigungslink')
        self.assertEqual(len(first.hooks('dialog ')), 1, 'one question for both deliveries')
        self.keys_to(wait_for(lambda: self.dialog_window(pid), 'the question'), 'Escape')
        first.wait_hook('dialog-answer no')
        # A second start with several links: only the last, unchanged; the window comes up.
        self.x.close(pid)
        wait_for(lambda: not self.x.viewable(pid), 'window hidden')
        second = subprocess.run([base.PROGRAM, 'kivora://one', 'KIVORA://two', 'kivora://three'],
                                env={**os.environ, 'HOME': self.tmp.name}, capture_output=True, timeout=TIMEOUT)
        self.assertEqual(second.returncode, 0)
        first.wait_hook('event ', 3)
        self.assertEqual([e['payload'] for e in first.events()[2:]], ['kivora://three'])
        wait_for(lambda: self.x.viewable(pid), 'window shown again')
        self.assertEqual(len(self.bus.registrations), 1, 'the second starts created no tray item')
        self.assertGreaterEqual(len(first.hooks('window-mapped')), first_window_count + 1)

    def test_start_link_is_pending_for_the_page_and_not_sent(self):
        p = self.start('KIVORA://reset?token=xyz', script='''
            const h = window.kivoraHost;
            const out = {};
            out.pending = await h.invoke('pending_deep_link');
            out.again = await h.invoke('pending_deep_link');
            return out;''')
        res = self.script_result(p)
        self.assertEqual(res, {'pending': ['kivora://reset?token=xyz'], 'again': ['kivora://reset?token=xyz']})
        pump(0.5)
        self.assertEqual(p.events(), [])
        wait_for(lambda: self.x.viewable(p.proc.pid), 'window shown')

    def test_without_a_session_bus_the_program_runs_as_a_further_instance(self):
        first = self.start()
        first.wait_hook('load-finished')
        other = self.start(env={'DBUS_SESSION_BUS_ADDRESS': 'unix:path=/nonexistent/bus'})
        other.wait_hook('load-finished')
        self.assertIsNone(other.proc.poll())

    # --- window, close to tray, tray ------------------------------------------------------------

    def test_minimized_start_stays_in_the_tray_until_activated(self):
        p = self.start('--minimized', 'kivora://verify?token=1', script='''
            // Timers of the hidden page keep their rate.
            let ticks = 0;
            const id = setInterval(() => ticks++, 100);
            await new Promise((r) => setTimeout(r, 3000));
            clearInterval(id);
            return { ticks, hidden: document.hidden,
                     pending: await window.kivoraHost.invoke('pending_deep_link') };''')
        res = self.script_result(p)
        pid = p.proc.pid
        self.assertFalse(self.x.viewable(pid))
        self.assertIsNone(res['pending'], 'two arguments: the link is not taken')
        self.assertGreaterEqual(res['ticks'], 20, res)

        # The watcher appears only now: the item registers then.
        self.bus.start_watcher()
        service = self.item()
        props = self.item_props(service)
        self.assertEqual(props['ToolTip'][2], TOOLTIP)
        self.assertEqual(props['Title'], 'Kivora')
        self.assertFalse(props['ItemIsMenu'])
        self.assertEqual([(w, h) for w, h, _ in props['IconPixmap']], [(32, 32)])
        self.assertEqual(len(props['IconPixmap'][0][2]), 32 * 32 * 4)

        self.assertFalse(self.x.other_viewable(pid))
        for method in ('SecondaryActivate', 'ContextMenu'):
            self.bus.call(service, '/StatusNotifierItem', 'org.kde.StatusNotifierItem', method,
                          GLib.Variant('(ii)', (10, 10)))
        wait_for(lambda: self.x.other_viewable(pid), 'the menu shown for ContextMenu')
        self.assertFalse(self.x.viewable(pid), 'only a left click shows the window')
        self.bus.call(service, '/StatusNotifierItem', 'org.kde.StatusNotifierItem', 'Activate',
                      GLib.Variant('(ii)', (0, 0)))
        wait_for(lambda: self.x.viewable(pid), 'window shown by Activate')
        self.assertEqual(self.x.size(pid), (1100, 720))
        hints = self.x.main_window(pid).get_wm_normal_hints()
        self.assertEqual((hints.min_width, hints.min_height), (720, 480))
        self.assertEqual(self.bus.notifications, [], 'no notice before the first close request')

    def test_close_requests_hide_the_window_and_notify_once_per_run(self):
        self.bus.start_watcher()
        p = self.start()
        p.wait_hook('load-finished')
        pid = p.proc.pid
        wait_for(lambda: self.x.viewable(pid), 'window shown')
        service = self.item()

        self.x.close(pid)
        wait_for(lambda: not self.x.viewable(pid), 'window hidden')
        wait_for(lambda: self.bus.notifications, 'background notice')
        app, _, _, title, body, _, _, _ = self.bus.notifications[0]
        self.assertEqual((app, title, body), ('Kivora', BACKGROUND_TITLE, BACKGROUND_BODY))

        self.click_menu(service, 'Kivora öffnen')
        wait_for(lambda: self.x.viewable(pid), 'window shown from the menu')
        self.x.close(pid)
        wait_for(lambda: not self.x.viewable(pid), 'window hidden again')
        p.wait_hook('close-request', 2)
        self.x.close(pid)  # already hidden: refused like any other
        p.wait_hook('close-request', 3)
        pump(1.0)
        self.assertEqual(len(self.bus.notifications), 1)
        self.assertIsNone(p.proc.poll(), 'closing never ends the program')

    def test_the_background_notice_comes_once_per_run_across_the_change_of_image(self):
        self.bus.start_watcher()
        p = self.start('--minimized', env={'KIVORA_HIDDEN_UNLOAD_SECONDS': '2'})
        notices = lambda: [n for n in self.bus.notifications if n[3] == BACKGROUND_TITLE]  # noqa: E731
        for round_ in range(2):
            item = self.item()
            self.bus.call(item, '/StatusNotifierItem', 'org.kde.StatusNotifierItem', 'Activate',
                          GLib.Variant('(ii)', (0, 0)))
            wait_for(lambda: self.x.viewable(p.proc.pid), 'the window on screen')
            self.bus.registrations.clear()
            self.x.close(p.proc.pid)
            wait_for(lambda: not self.x.viewable(p.proc.pid), 'the window hidden')
            p.wait_hook('background-self', round_ + 1, timeout=30)
        pump(1)
        self.assertEqual(len(notices()), 1)

    def test_a_question_open_keeps_the_page_until_it_is_answered(self):
        p = self.start('--minimized', env={'KIVORA_HIDDEN_UNLOAD_SECONDS': '1'}, script="""
            return await window.kivoraHost.invoke('confirm', { message: 'Noch offen?', action: 'Löschen' });""")
        p.wait_hook('dialog Noch offen')
        p.wait_hook('shedding waits', timeout=10)
        self.assertEqual(p.hooks('become background'), [])
        dialog = wait_for(lambda: self.dialog_window(p.proc.pid), 'the question on screen')
        self.keys_to(dialog, 'Escape')
        self.assertEqual(p.wait_hook('script-result')[0], 'script-result false')
        p.wait_hook('background-self', timeout=30)

    def test_unsaved_input_keeps_the_page_until_the_page_lets_it_go(self):
        p = self.start('--minimized', env={'KIVORA_HIDDEN_UNLOAD_SECONDS': '1'}, script="""
            await window.kivoraHost.invoke('page_unsaved_set', { unsaved: true });
            await new Promise((r) => setTimeout(r, 4000));
            await window.kivoraHost.invoke('page_unsaved_set', { unsaved: false });
            return 'sent';""")
        p.wait_hook('shedding waits', timeout=10)
        self.assertEqual(p.hooks('become background'), [])
        self.assertEqual(p.wait_hook('script-result')[0], 'script-result "sent"')
        p.wait_hook('background-self', timeout=30)

    def test_quit_from_the_tray_menu_ends_with_zero_while_hidden(self):
        self.bus.start_watcher()
        p = self.start('--minimized')
        p.wait_hook('load-finished')
        service = self.item()
        _, items = self.menu(service)
        shape = [props.get('label', props.get('type')) for _, props in items]
        self.assertEqual(shape, ['Kivora öffnen', 'separator', 'Beenden'])
        self.click_menu(service, 'Beenden')
        self.assertEqual(p.wait_exit(), 0)
        self.assertEqual(self.bus.notifications, [])

    # --- desktops without a tray, native dialogs, the keyboard ----------------------------------

    def test_without_a_tray_closing_says_how_to_come_back_and_ctrl_q_quits(self):
        p = self.start()  # no watcher on the bus: GNOME's default
        p.wait_hook('load-finished')
        pid = p.proc.pid
        wait_for(lambda: self.x.viewable(pid), 'window shown')
        self.x.close(pid)
        wait_for(lambda: not self.x.viewable(pid), 'window hidden')
        wait_for(lambda: self.bus.notifications, 'background notice')
        _, _, _, title, body, actions, hints, _ = self.bus.notifications[0]
        self.assertEqual(title, BACKGROUND_TITLE)
        self.assertNotIn('Tray', body, 'no text names a tray that is not there')
        self.assertIn('Anwendungen', body)
        self.assertEqual(actions, [])  # this server lists no "actions"
        self.assertEqual(hints.get('urgency'), 1)
        self.assertIsNone(p.proc.poll(), 'the alarm bell keeps running')

        # Starting the program again brings the window back; Ctrl+Q in it quits.
        self.second_start()
        wait_for(lambda: self.x.viewable(pid), 'window shown by the second start')
        self.keys_to(self.x.main_window(pid), 'ctrl+q')
        self.assertEqual(p.wait_exit(), 0)

    def test_the_notice_without_a_tray_opens_or_quits_and_a_later_watcher_gets_the_item(self):
        self.bus.capabilities = ['body', 'actions']
        p = self.start()
        p.wait_hook('load-finished')
        pid = p.proc.pid
        wait_for(lambda: self.x.viewable(pid), 'window shown')
        self.keys_to(self.x.main_window(pid), 'ctrl+w')  # as the close button
        wait_for(lambda: not self.x.viewable(pid), 'window hidden by Ctrl+W')
        wait_for(lambda: self.bus.notifications, 'background notice')
        self.assertEqual(self.bus.notifications[0][5], ['default', 'Öffnen', 'open', 'Öffnen', 'quit', 'Beenden'])
        self.bus.notification_signal('ActionInvoked', GLib.Variant('(us)', (1, 'open')))
        wait_for(lambda: self.x.viewable(pid), 'window shown from the notice')
        pump(0.5)
        self.assertEqual(p.events(), [], "the notice is the program's own: nothing reaches the page")

        # A tray host that starts later gets the item.
        self.bus.start_watcher()
        self.item()
        p.wait_hook('tray-watcher present')
        self.assertIsNone(p.proc.poll())

    def test_quit_from_the_notice_without_a_tray(self):
        self.bus.capabilities = ['body', 'actions']
        p = self.start()
        p.wait_hook('load-finished')
        pid = p.proc.pid
        wait_for(lambda: self.x.viewable(pid), 'window shown')
        self.x.close(pid)
        wait_for(lambda: self.bus.notifications, 'background notice')
        self.bus.notification_signal('ActionInvoked', GLib.Variant('(us)', (1, 'quit')))
        self.assertEqual(p.wait_exit(), 0)

    def test_questions_are_native_dialogs_where_enter_never_destroys(self):
        p = self.start(script='''
            const h = window.kivoraHost;
            const out = {};
            out.enter = await h.invoke('confirm', { message: 'Postfach „Arbeit" löschen?', action: 'Löschen', destructive: true });
            out.button = await h.invoke('confirm', { message: 'Regel löschen?', action: 'Löschen', destructive: true });
            // The page's own confirm() is the same native dialog, never the engine's.
            out.page = window.confirm('Seitenfrage?');
            return out;''')
        p.wait_hook('load-finished')
        pid = p.proc.pid
        wait_for(lambda: self.x.viewable(pid), 'window shown')
        p.wait_hook('dialog Postfach')
        dialog = wait_for(lambda: self.dialog_window(pid), 'the first dialog')
        self.assertEqual(dialog.get_full_property(self.x.NET_WM_NAME, X.AnyPropertyType).value, b'Kivora')
        self.keys_to(dialog, 'Return')
        p.wait_hook('dialog-answer no')
        p.wait_hook('dialog Regel')
        dialog = wait_for(lambda: self.dialog_window(pid), 'the second dialog')
        self.keys_to(dialog, 'Tab', 'Return')  # to the action's own button
        p.wait_hook('dialog-answer', 2)
        p.wait_hook('dialog Seitenfrage')
        self.keys_to(wait_for(lambda: self.dialog_window(pid), "the page's dialog"), 'Escape')
        self.assertEqual(self.script_result(p), {'enter': False, 'button': True, 'page': False})

    def test_tab_goes_round_the_page_and_never_leaves_it(self):
        p = self.start(script='''
            const focusable = () => [...document.querySelectorAll('a[href], button, input, select, textarea')]
              .filter((e) => !e.disabled && e.getClientRects().length > 0);
            await new Promise((r) => setTimeout(r, 1500));
            const all = focusable();
            all[all.length - 1].focus();
            const seen = [];
            const end = Date.now() + 5000;
            while (Date.now() < end) {
              const a = document.activeElement;
              seen.push(document.hasFocus() && a && a !== document.body ? all.indexOf(a) : 'none');
              await new Promise((r) => setTimeout(r, 25));
            }
            // The states in the order they came, each once.
            return { count: all.length, seen: seen.filter((v, i) => i === 0 || v !== seen[i - 1]) };''')
        p.wait_hook('load-finished')
        pid = p.proc.pid
        wait_for(lambda: self.x.viewable(pid), 'window shown')
        pump(2.5)
        self.keys_to(self.x.main_window(pid), 'Tab')
        pump(0.5)
        self.keys_to(self.x.main_window(pid), 'shift+Tab')
        res = self.script_result(p)
        self.assertNotIn('none', res['seen'], res)
        self.assertIn(0, res['seen'], 'Tab after the last control goes round to the first')

    def test_the_window_keeps_its_size_across_runs(self):
        p = self.start()
        p.wait_hook('load-finished')
        window = wait_for(lambda: self.x.main_window(p.proc.pid), 'the window')
        self.assertEqual(self.x.size(p.proc.pid), (1100, 720), 'the first run\'s size')
        subprocess.run(['xdotool', 'windowsize', '--sync', str(window.id), '900', '650'], check=True, timeout=10)
        wait_for(lambda: self.x.size(p.proc.pid) == (900, 650), 'the new size')
        p.proc.send_signal(15)
        self.assertEqual(p.wait_exit(), 0)
        self.assertIn('window-geometry 900x650', p.hooks('window-geometry'))
        self.wait_name_free()
        again = self.start()
        again.wait_hook('window-mapped')
        wait_for(lambda: self.x.main_window(again.proc.pid), 'the window again')
        self.assertEqual(self.x.size(again.proc.pid), (900, 650))

    def test_a_right_click_brings_no_engine_menu(self):
        p = self.start()
        p.wait_hook('load-finished')
        window = wait_for(lambda: self.x.main_window(p.proc.pid), 'the window')
        wait_for(lambda: self.x.viewable(p.proc.pid), 'the window on screen')
        subprocess.run(['xdotool', 'mousemove', '--window', str(window.id), '40', '300', 'click', '3'], check=True, timeout=10)
        self.assertEqual(p.wait_hook('context-menu')[0], 'context-menu 0')
        pump(0.5)
        self.assertFalse(self.x.other_viewable(p.proc.pid), 'no "Zurück / Vor / Neu laden" menu on screen')

    def test_page_zoom_stays_at_one_under_keys_and_wheel(self):
        p = self.start(script='''
            // Collects the page's width in CSS pixels while the test presses zoom keys.
            const widths = new Set([window.innerWidth]);
            const end = Date.now() + 6000;
            while (Date.now() < end) {
              widths.add(window.innerWidth);
              await new Promise((r) => setTimeout(r, 20));
            }
            return Array.from(widths);''')
        p.wait_hook('load-finished')
        pid = p.proc.pid
        wait_for(lambda: self.x.viewable(pid), 'window shown')
        wid = str(self.x.main_window(pid).id)
        subprocess.run(['xdotool', 'windowfocus', '--sync', wid], check=False, timeout=10)
        for keys in (['ctrl+plus'], ['ctrl+equal'], ['ctrl+minus'], ['ctrl+KP_Add']):
            subprocess.run(['xdotool', 'key', '--clearmodifiers', *keys], check=True, timeout=10)
        subprocess.run(['xdotool', 'mousemove', '--window', wid, '300', '300', 'keydown', 'ctrl',
                        'click', '4', 'click', '4', 'click', '5', 'keyup', 'ctrl'], check=True, timeout=10)
        self.assertEqual(self.script_result(p), [1100])

    def test_relaunch_starts_again_without_the_start_link_and_the_page_storage_survives(self):
        self.bus.start_watcher()
        # The usual first run after registering: started by a verify link.
        p = self.start('kivora://verify?token=used', script='''
            const h = window.kivoraHost;
            const run = Number(localStorage.getItem('runs') || '0') + 1;
            localStorage.setItem('runs', String(run));
            const pending = await h.invoke('pending_deep_link');
            // Relaunch only after this result is out: the relaunch ends this page.
            if (run === 1) setTimeout(() => h.invoke('relaunch_app'), 1500);  // storage reaches the disk first
            return { run, pending };''')
        # The new process inherited our stdout; its page counts the second run.
        first, second = [json.loads(line[len('script-result '):]) for line in p.wait_hook('script-result', 2)[:2]]
        self.assertEqual(first, {'run': 1, 'pending': ['kivora://verify?token=used']})
        self.assertEqual(second, {'run': 2, 'pending': None}, 'the restart must not handle the used link again')
        new_pid, service = self.relaunched(p)
        wait_for(lambda: self.x.viewable(new_pid), 'the relaunched window')
        path, items = self.menu(service)
        quit_id = next(i for i, props in items if props.get('label') == 'Beenden')
        self.bus.call(service, path, 'com.canonical.dbusmenu', 'Event',
                      GLib.Variant('(isvu)', (quit_id, 'clicked', GLib.Variant('i', 0), 0)))
        wait_for(lambda: not process_alive(new_pid), 'relaunched program ended')

    def test_relaunch_of_a_tray_start_comes_back_as_the_user_left_the_window(self):
        self.bus.start_watcher()
        p = self.start('--minimized', script='''
            const h = window.kivoraHost;
            const run = Number(localStorage.getItem('runs') || '0') + 1;
            localStorage.setItem('runs', String(run));
            if (run === 1) {
              // Once the user opened the window, as an update installed from it would do.
              const relaunch = () => setTimeout(() => h.invoke('relaunch_app'), 1500);
              if (document.visibilityState === 'visible') relaunch();
              else document.addEventListener('visibilitychange', relaunch, { once: true });
            }
            return run;''')
        self.assertEqual(self.script_result(p), 1)
        self.assertFalse(self.x.viewable(p.proc.pid))
        self.bus.call(self.item(), '/StatusNotifierItem', 'org.kde.StatusNotifierItem', 'Activate',
                      GLib.Variant('(ii)', (0, 0)))
        new_pid, _ = self.relaunched(p)
        self.assertEqual(p.wait_hook('script-result', 2)[1], 'script-result 2')
        wait_for(lambda: self.x.viewable(new_pid), 'the relaunched window shown, not hidden in the tray')

    def test_end_of_session_signal_ends_like_quit(self):
        p = self.start('--minimized')
        p.wait_hook('load-finished')
        p.proc.send_signal(15)
        self.assertEqual(p.wait_exit(), 0)

    def test_a_return_from_suspend_asks_the_alarm_bell_for_one_check_at_once(self):
        system = self.system_bus()
        p = self.start(env={'DBUS_SYSTEM_BUS_ADDRESS': system.address})
        p.wait_hook('load-finished')
        p.wait_hook('wake-watch system-bus')
        system.prepare_for_sleep(True)  # going to sleep: nothing to do yet
        system.prepare_for_sleep(False)
        p.wait_hook('poll-now resume', timeout=5)
        system.prepare_for_sleep(False)  # the same return reported twice: one check
        pump(0.5)
        self.assertEqual(len(p.hooks('poll-now')), 1)

    def test_the_network_coming_back_asks_the_alarm_bell_for_one_check(self):
        system = self.system_bus()
        system.play_network_manager()
        p = self.start(env={'DBUS_SYSTEM_BUS_ADDRESS': system.address, 'GIO_USE_NETWORK_MONITOR': 'networkmanager'})
        p.wait_hook('load-finished')
        system.set_online(False)  # gone: nothing to check against
        pump(0.5)
        self.assertEqual(p.hooks('poll-now'), [])
        system.set_online(True)
        p.wait_hook('poll-now network', timeout=5)

    def test_the_end_with_a_question_open_answers_it_and_does_not_wait(self):
        """The end of the session while a worker waits for the user's answer: the question goes
        with the window, the worker goes on, and the program ends at once, with 0."""
        p = self.start(script='''
            await window.kivoraHost.invoke('confirm', { message: 'Offene Frage?', action: 'Löschen' });''')
        p.wait_hook('dialog Offene Frage')
        started = time.monotonic()
        p.proc.send_signal(15)
        self.assertEqual(p.wait_exit(), 0)
        self.assertLess(time.monotonic() - started, 2.5, 'the end did not wait out its limit for the worker')

    def test_the_web_processes_end_with_the_program(self):
        """"Beenden", the end of the session and a relaunch: none of the program's processes stays
        behind it."""
        self.bus.start_watcher()
        relaunch_once = '''
            const run = Number(localStorage.getItem('runs') || '0') + 1;
            localStorage.setItem('runs', String(run));
            if (run === 1) setTimeout(() => window.kivoraHost.invoke('relaunch_app'), 300);
            return run;'''
        for how in ('Beenden', 'SIGTERM', 'relaunch'):
            with self.subTest(how):
                self.bus.registrations.clear()
                p = self.start('--minimized', script=relaunch_once if how == 'relaunch' else None)
                if how == 'relaunch':
                    self.assertEqual(self.script_result(p), 1)
                else:
                    p.wait_hook('load-finished')
                children = wait_for(lambda: len(child_processes(p.proc.pid)) >= 2 and child_processes(p.proc.pid),
                                    'the web and network processes')
                if how == 'Beenden':
                    self.click_menu(self.item(), 'Beenden')
                elif how == 'SIGTERM':
                    p.proc.send_signal(15)
                self.assertEqual(p.wait_exit(), 0)
                if how == 'relaunch':
                    new_pid, service = self.relaunched(p)
                    self.click_menu(service, 'Beenden')
                    wait_for(lambda: not process_alive(new_pid), 'the relaunched program to end')
                wait_for(lambda: not any(process_alive(c) for c in children), 'the former children to end')
                self.wait_name_free()

    def test_notification_click_opens_the_link_and_a_quarantine_button_goes_to_the_alarm_bell(self):
        self.bus.capabilities = ['body', 'actions']
        self.bus.start_watcher()
        p = self.start('--minimized', script='''
            const h = window.kivoraHost;
            await h.invoke('test_notify_show', { title: 'Phishing erkannt: Bank', body: 'Konto gesperrt', link: '/inbox/7',
              actions: [{ id: 'open', label: 'Öffnen' }, { id: 'quarantine', label: 'In Quarantäne' }],
              urgency: 'critical' });
            await h.invoke('test_notify_show', { title: '+2 weitere gefährliche Mails', body: 'A, B', link: '/inbox' });
            const refused = [];
            try { await h.invoke('tray_set_alert', { count: 3 }); } catch (e) { refused.push(e.message); }
            return { refused };''')
        res = self.script_result(p)
        pid = p.proc.pid
        self.assertEqual(len(res['refused']), 1, 'the tray count is the alarm bell\'s alone')
        service = self.item()

        wait_for(lambda: len(self.bus.notifications) == 2, 'both notifications')
        actions = [n[5] for n in self.bus.notifications]
        self.assertEqual(actions, [['default', 'Öffnen', 'open', 'Öffnen', 'quarantine', 'In Quarantäne'],
                                   ['default', 'Öffnen']])
        # One dangerous mail is critical and filed as mail; the summary is ordinary news.
        self.assertEqual([(n[6].get('urgency'), n[6].get('category')) for n in self.bus.notifications],
                         [(2, 'email.arrived'), (1, None)])
        self.assertEqual({n[6].get('desktop-entry') for n in self.bus.notifications}, {APP_ID})
        props = self.item_props(service)
        self.assertEqual((props['Status'], props['ToolTip'][2]), ('Active', TOOLTIP))
        self.assertEqual([(w, h) for w, h, _ in props['AttentionIconPixmap']], [(32, 32)])
        self.assertNotEqual(props['AttentionIconPixmap'][0][2], props['IconPixmap'][0][2])

        # A button: the alarm bell acts on it (here without a session, so it says why it could
        # not); the page hears nothing and the window stays in the tray. The same notification
        # leads to no second decision, and another program's notification to none at all.
        self.bus.notification_signal('ActionInvoked', GLib.Variant('(us)', (1, 'quarantine')))
        self.bus.notification_signal('ActionInvoked', GLib.Variant('(us)', (1, 'default')))
        self.bus.notification_signal('ActionInvoked', GLib.Variant('(us)', (99, 'default')))
        p.wait_hook('alarm-quarantine ')
        pump(1.0)
        self.assertEqual(p.events(), [])
        self.assertEqual(self.bus.notifications[2][3], 'Nicht angemeldet.')
        self.assertFalse(self.x.viewable(pid))

        # A click: the window comes up with the link handed over like a second start's.
        self.bus.notification_signal('ActionInvoked', GLib.Variant('(us)', (2, 'default')))
        wait_for(lambda: self.x.viewable(pid), 'window shown by the click')
        p.wait_hook('event ')
        self.assertEqual(p.events()[0], {'event': 'deep-link-url', 'payload': '/inbox'})

    def test_a_dead_web_process_reloads_the_page_then_gives_up_with_an_error_page(self):
        p = self.start('--minimized', script='''
            const crash = document.getElementById('kv-crash');
            if (!crash) return { page: 'app', pending: await window.kivoraHost.invoke('pending_deep_link') };
            const link = crash.querySelector('a');
            setTimeout(() => link.click(), 300);
            return { page: 'error', text: link.textContent, bridge: typeof window.kivoraHost };''')
        self.assertEqual(self.script_result(p)['page'], 'app')
        # Three ends of the page's process within a minute: each time the page comes back, working.
        for n in range(2, 5):
            os.kill(self.web_process(p.proc.pid), 9)
            line = p.wait_hook('script-result', n)[n - 1]
            self.assertEqual(json.loads(line[len('script-result '):]), {'page': 'app', 'pending': None}, n)
        self.assertEqual(p.hooks('web-process-ended'), ['web-process-ended crashed'] * 3)
        # The fourth: no reload loop, a plain page whose "Neu laden" brings the program back.
        os.kill(self.web_process(p.proc.pid), 9)
        results = [json.loads(line[len('script-result '):]) for line in p.wait_hook('script-result', 6)]
        self.assertEqual(results[4]['page'], 'error')
        self.assertEqual(results[4]['text'], 'Neu laden')
        self.assertEqual(results[5], {'page': 'app', 'pending': None})
        self.assertIn('web process crashed; showing the error page', ''.join(p.stderr_lines))
        self.assertIsNone(p.proc.poll())

    def test_notification_bodies_are_text_for_servers_that_read_markup(self):
        subject = 'Re: <b>Rechnung</b> & Mahnung'
        script = f'''
            await window.kivoraHost.invoke('test_notify_show', {{ title: 'Phishing erkannt: a<b@c.example', body: {json.dumps(subject)} }});
            return 1;'''
        for capabilities, body in ((['body'], subject), (['body', 'body-markup'], 'Re: &lt;b&gt;Rechnung&lt;/b&gt; &amp; Mahnung')):
            self.bus.notifications.clear()
            self.bus.capabilities = capabilities
            p = self.start(script=script)
            self.assertEqual(self.script_result(p), 1)
            wait_for(lambda: self.bus.notifications, 'the notification')
            self.assertEqual(self.bus.notifications[0][3:5], ('Phishing erkannt: a<b@c.example', body))
            p.stop()
            self.wait_name_free()

    # --- the page's side --------------------------------------------------------------------------

    def test_bridge_and_served_document(self):
        p = self.start(script='''
            const h = window.kivoraHost;
            const out = {};
            out.frozen = Object.isFrozen(h) && Object.isFrozen(h.config);
            out.replaceable = (() => { try { window.kivoraHost = 1; } catch (e) {} return window.kivoraHost !== h; })();
            out.config = h.config;
            try { await h.invoke('no_such_op', {}); out.unknown = 'resolved'; } catch (e) { out.unknown = e.message; }
            try { await h.invoke('test_notify_show', { title: 1 }); } catch (e) { out.badArgs = e instanceof Error; }
            for (const op of ['notify_permission', 'notify_request', 'notify_show']) {
              try { await h.invoke(op, {}); out.gone = (out.gone || []).concat('answered'); } catch (e) { out.gone = (out.gone || []).concat(e.message); }
            }
            await h.invoke('test_notify_show', { title: 'T', body: 'B' });
            const calls = await Promise.all([1, 2, 3].map(() => h.invoke('pending_deep_link')));
            out.parallel = calls;
            const index = await fetch('/index.html');
            out.index = [index.status, index.headers.get('content-type'),
                         index.headers.get('content-security-policy')];
            out.missing = (await fetch('/assets/missing.js')).status;
            // No other frame may come into being, and no second view.
            const violations = [];
            document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
            const frame = document.createElement('iframe');
            frame.src = 'https://example.com/';
            document.body.appendChild(frame);
            await new Promise((r) => setTimeout(r, 500));
            out.violations = violations;
            out.open = window.open('https://example.com/') === null;
            let got = [];
            const off = h.listen('deep-link-url', (x) => got.push(x));
            off();
            out.origin = location.origin + ' ' + location.href;
            return out;''')
        res = self.script_result(p)
        self.assertTrue(res['frozen'])
        self.assertFalse(res['replaceable'])
        self.assertEqual(res['config'], {
            'serviceBaseUrl': 'https://app.kivora.example/wp-json/solvane-kivora/v1/',
            'portalBaseUrl': 'https://app.kivora.example', 'version': '0.32.0', 'appId': 'app.kivora.Desktop'})
        self.assertIn('no_such_op', res['unknown'])
        self.assertTrue(res['badArgs'])
        # The page's notifications went with the alarm bell into the host.
        self.assertEqual(res['gone'], [f'host operation not permitted: {op}'
                                       for op in ('notify_permission', 'notify_request', 'notify_show')])
        self.assertEqual(res['parallel'], [None, None, None])
        status, ctype, csp = res['index']
        self.assertEqual((status, ctype), (200, 'text/html; charset=utf-8'))
        self.assertIn("frame-src 'none'", csp)
        self.assertIn('connect-src', csp)
        self.assertEqual(res['missing'], 404)
        self.assertIn('frame-src', res['violations'])
        self.assertTrue(res['open'])
        self.assertEqual(res['origin'], 'kivora-app://app kivora-app://app/index.html')
        wait_for(lambda: any(n[3] == 'T' and n[4] == 'B' for n in self.bus.notifications), 'test_notify_show')


if __name__ == '__main__':
    base.run_suite()
