#!/usr/bin/python3
"""What a screen reader gets from the real program: its accessibility tree over AT-SPI, read with
pyatspi as Orca reads it, signed in as the demo customer against devservice — every inbox row
named by sender, subject and verdict (also those out of sight), named landmarks and the view's
heading, the selected tab, status messages announced once, the native question read out.

Runs inside scripts/with-desktop.sh; the session bus starts the accessibility bus on demand."""
import subprocess

import pyatspi

import desktop_fakes as hi
import shell_desktop as sd

VERDICT_WORDS = {'dangerous': 'gefährlich', 'suspicious': 'verdächtig', 'clean': 'sauber', '': 'ungeprüft'}
# The page's own sign-in, then it stays on the inbox; the tests go on over AT-SPI.
SIGN_IN_AND_STAY = sd.SIGN_IN_SCRIPT.replace("if (!WAIT_FOR_DETAIL) return { signedIn, hidden };",
                                             "await until('inbox rows', () => document.querySelectorAll('.kv-msg[data-message-id]').length > 0);\n"
                                             "return { signedIn, hidden };")


def row_name(m, marks=()):
    """The name the page gives a mail row (inbox_logic.message_row_name), from devservice's record."""
    verdict = m.get('scan_verdict') or ''
    states = [VERDICT_WORDS.get(verdict, verdict)]
    if verdict and (m.get('scan_score') or 0) > 0:
        states.append(f"Score {m['scan_score']}")
    return f"{sd.sender(m)}: {m.get('subject') or '(kein Betreff)'} — " + ', '.join(states + list(marks))


def walk(node, depth=0):
    """Every accessible below `node`, depth first (the page's tree is deep but small)."""
    yield node
    if depth > 60:
        return
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:  # noqa: BLE001 - objects come and go while the page renders
            continue
        if child is not None:
            yield from walk(child, depth + 1)


def role_of(node):
    try:
        return node.getRoleName()
    except Exception:  # noqa: BLE001
        return ''


class ScreenReaderTest(sd.SignedInDesktop):
    def setUp(self):
        super().setUp()
        self.events = []
        pyatspi.Registry.registerEventListener(self.heard, 'object:children-changed:add', 'object:announcement')
        self.addCleanup(lambda: pyatspi.Registry.deregisterEventListener(
            self.heard, 'object:children-changed:add', 'object:announcement'))

    def heard(self, event):
        """What a screen reader announces: content added to a live region (WebKit reports the added
        child, not a changed text) or an announcement, with the text it carries."""
        try:
            if event.type.startswith('object:announcement'):
                self.events.append((event.type, str(event.any_data)))
                return
            attrs = dict(a.split(':', 1) for a in event.source.getAttributes() if ':' in a)
            if attrs.get('container-live', attrs.get('live', 'off')) not in ('polite', 'assertive'):
                return
            child = event.any_data
            text = ''
            if child is not None:
                try:
                    text = child.queryText().getText(0, -1)
                except Exception:  # noqa: BLE001 - no text of its own: its name
                    text = child.name or ''
            self.events.append((event.type, text))
        except Exception:  # noqa: BLE001 - a source gone meanwhile
            pass

    def app(self, pid):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            try:
                if a is not None and a.get_process_id() == pid:
                    return a
            except Exception:  # noqa: BLE001
                continue
        return None

    def find(self, pid, role, name=None, predicate=None):
        app = self.app(pid)
        if app is None:
            return []
        return [n for n in walk(app) if role_of(n) == role and (name is None or n.name == name)
                and (predicate is None or predicate(n))]

    def wait_find(self, pid, role, name=None, what=None, timeout=30):
        return hi.wait_for(lambda: self.find(pid, role, name), what or f'{role} {name!r} over AT-SPI', timeout)

    def press(self, node):
        action = node.queryAction()
        action.doAction(0)

    def announced(self, text):
        return [e for e in self.events if text in e[1]]

    def sign_in_with_the_tree(self):
        service, p, token = self.sign_in(script=SIGN_IN_AND_STAY, interval='120000',
                                         env={'NO_AT_BRIDGE': None, 'GTK_A11Y': None})
        self.start_window(p)
        res = self.first_result(p)
        self.assertEqual(res.get('signedIn'), sd.DEMO_EMAIL, res)
        return service, p, token

    def start_window(self, p):
        """sign_in starts the program in the tray; the tray's Activate brings the window."""
        self.bus.start_watcher()
        item = hi.wait_for(lambda: self.bus.registrations and self.bus.registrations[-1][1], 'tray item')
        self.bus.call(item, '/StatusNotifierItem', 'org.kde.StatusNotifierItem', 'Activate',
                      hi.GLib.Variant('(ii)', (0, 0)))

    def test_rows_landmarks_tabs_and_headings_read_as_they_look(self):
        service, p, token = self.sign_in_with_the_tree()
        pid = p.proc.pid
        # The inbox of the active mailbox, as devservice lists it, without what the view hides.
        accounts = service.api('GET', 'accounts', token)['items']
        active = next(a for a in accounts if a.get('status') == 'active')
        blocked = {r['pattern'].lower() for r in service.api('GET', 'rules', token)['items']
                   if r['kind'] == 'blacklist' and r['match_type'] == 'from_addr'}
        safe = {r['pattern'].lower() for r in service.api('GET', 'rules', token)['items']
                if r['kind'] == 'whitelist' and r['match_type'] == 'from_addr'}
        items = service.api('GET', f"inbox/messages?account_id={active['id']}&per_page=25&page=1", token)['items']
        shown = [m for m in items if not m.get('quarantine_action_id') and (m.get('from_addr') or '').lower() not in blocked]
        self.assertGreater(len(shown), 10, 'enough rows that the last is out of sight')

        def marks(m):
            return ['Absender sicher'] if (m.get('from_addr') or '').lower() in safe else []

        rows = hi.wait_for(lambda: len(self.find(pid, 'article')) >= len(shown) and self.find(pid, 'article'),
                           'the inbox rows over AT-SPI')
        names = [r.name for r in rows]
        self.assertEqual(names[0], row_name(shown[0], marks(shown[0])))
        self.assertEqual(names[len(shown) - 1], row_name(shown[-1], marks(shown[-1])), 'the row below the fold too')
        self.assertEqual([n for n in names if not n], [], 'no unnamed row')

        landmarks = [n.name for n in self.find(pid, 'landmark')]
        self.assertIn('Hauptnavigation', landmarks)
        self.assertIn('Inbox', landmarks, 'the main region is named by its view')
        self.assertEqual([], [n for n in landmarks if not n], 'no unnamed landmark')
        self.assertEqual([h.name for h in self.find(pid, 'heading', 'Inbox')], ['Inbox'])
        tabs = self.find(pid, 'page tab')
        self.assertIn('Altes Konto (gelöscht)', [t.name for t in tabs])

        def selected(name):
            tab = self.find(pid, 'page tab', name)[0]
            return tab.getState().contains(pyatspi.STATE_SELECTED)
        self.assertTrue(selected('Inbox'))
        self.press(self.find(pid, 'page tab', 'Absender')[0])
        hi.wait_for(lambda: selected('Absender') and not selected('Inbox'), 'the senders tab selected')
        self.wait_find(pid, 'heading', 'Absender')
        hi.wait_for(lambda: 'Absender' in [n.name for n in self.find(pid, 'landmark')], 'the main region renamed')

    def test_the_window_the_background_self_builds_in_place_reads_as_at_a_start(self):
        self.bus.start_watcher()
        service, p, _ = self.sign_in(script=sd.HELD_INBOX_SCRIPT, env={
            'NO_AT_BRIDGE': None, 'GTK_A11Y': None, 'KIVORA_HIDDEN_UNLOAD_SECONDS': '3'})
        self.assertEqual(self.first_result(p).get('phase'), 'signed in')
        before = len(self.bus.registrations)
        p.wait_hook('background-self', timeout=30)
        item = hi.wait_for(lambda: len(self.bus.registrations) > before and self.bus.registrations[-1][1],
                           'the tray item of the background self')
        self.bus.call(item, '/StatusNotifierItem', 'org.kde.StatusNotifierItem', 'Activate',
                      hi.GLib.Variant('(ii)', (0, 0)))
        p.wait_hook('window built in place')
        self.assertEqual(self.script_result(p, 2).get('phase'), 'back')
        pid = p.proc.pid
        self.wait_find(pid, 'heading', 'Inbox')
        self.wait_find(pid, 'page tab', 'Privat')
        self.assertTrue(self.find(pid, 'push button', '↓ Jetzt abholen'))

    def test_the_rows_of_a_long_list_say_their_place_and_the_size_of_the_whole(self):
        # The newsletter list draws only the rows in sight; each names its place among them all,
        # so a screen reader's list navigation knows of the rest.
        service, p, token = self.sign_in_with_the_tree()
        pid = p.proc.pid
        total = len(service.api('GET', 'subscriptions', token)['items'])
        self.wait_find(pid, 'page tab', 'Newsletter')
        self.press(self.find(pid, 'page tab', 'Newsletter')[0])
        self.wait_find(pid, 'heading', 'Newsletter')

        def places():
            rows = [r for r in self.find(pid, 'article') if '@' in (r.name or '')]
            attrs = [dict(a.split(':', 1) for a in r.getAttributes()) for r in rows]
            return [(a.get('posinset'), a.get('setsize')) for a in attrs]
        found = hi.wait_for(lambda: len(places()) == total and places(), 'the newsletter rows over AT-SPI')
        self.assertEqual(found, [(str(i + 1), str(total)) for i in range(total)])

    def test_status_messages_are_announced_once_and_the_question_reads_out(self):
        service, p, token = self.sign_in_with_the_tree()
        pid = p.proc.pid
        pull = self.wait_find(pid, 'push button', '↓ Jetzt abholen')[0]
        self.events.clear()
        self.press(pull)
        heard = hi.wait_for(lambda: self.announced('Abgeholt:'), 'the pull result announced', timeout=40)
        hi.pump(3)
        self.assertEqual(len(self.announced('Abgeholt:')), 1, f'once, not on every render: {heard}')

        # Blocking a sender asks first: a native question in German, "Abbrechen" focused.
        self.press(self.find(pid, 'page tab', 'Absender')[0])
        block = self.wait_find(pid, 'push button', 'Blocken')[0]
        self.press(block)
        alert = self.wait_find(pid, 'alert', 'Kivora', 'the native question')[0]
        texts = [n.name for n in walk(alert) if role_of(n) == 'label' and n.name]
        self.assertTrue(any('blockieren' in t.lower() or 'blocken' in t.lower() for t in texts), texts)
        buttons = {b.name: b for b in walk(alert) if role_of(b) == 'push button'}
        self.assertEqual(set(buttons), {'Abbrechen', 'Blocken'})
        # No window manager here gives the new window the keyboard; a desktop does, as this does.
        window = hi.wait_for(lambda: hi.DesktopTest.dialog_window(self, pid), 'the question on screen')
        subprocess.run(['xdotool', 'windowfocus', '--sync', str(window.id)], check=False, timeout=10)
        hi.wait_for(lambda: buttons['Abbrechen'].getState().contains(pyatspi.STATE_FOCUSED), '"Abbrechen" focused')
        self.events.clear()
        self.press(buttons['Blocken'])
        hi.wait_for(lambda: self.announced('blockiert.'), 'the block announced', timeout=30)
        hi.pump(3)
        self.assertEqual(len(self.announced('blockiert.')), 1, 'once, not on every render')


if __name__ == '__main__':
    sd.run_suite()
