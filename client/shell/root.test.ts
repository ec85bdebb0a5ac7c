import { describe, expect, it } from 'vitest';
import { flush_tasks } from '../core/testing';
import { read_customer, type ServiceResponse } from '../core/records';
import type { AlarmStatus } from '../core/host';
import type { HeldAnswers } from '../core/held';
import { AppRoot, type RootDeps } from './root';
import { choose_content, nav_visible } from './routes';

const flush = flush_tasks;

const CUSTOMER = { email: 'demo@kivora.example', name: 'Demo' };
const ok = (body: unknown): ServiceResponse => ({ status: 200, body });

interface Fake {
  deps: RootDeps;
  log: string[];
  tokens: { access: string | null; refresh: string | null };
  tour: unknown;
  linkHandlers: Array<(p: unknown) => void>;
  alarmHandlers: Array<(s: AlarmStatus) => void>;
  scanHandlers: Array<() => void>;
  scanFills: unknown[];
  alerts: string[];
  questions: string[];
  answer: boolean;
  me: () => Promise<ServiceResponse>;
  accounts: () => Promise<ServiceResponse>;
  verify: (token: string) => Promise<ServiceResponse>;
}

function fake(over: Partial<Pick<Fake, 'me' | 'accounts' | 'verify'>> & { token?: string | null; inHost?: boolean; pending?: unknown; resumed?: string; offline?: string; held?: HeldAnswers } = {}): Fake {
  const f: Fake = {
    log: [],
    tokens: { access: over.token === undefined ? 'A1' : over.token, refresh: 'R1' },
    tour: '1',
    linkHandlers: [],
    alarmHandlers: [],
    scanHandlers: [],
    scanFills: [],
    alerts: [],
    questions: [],
    answer: true,
    me: over.me ?? (async () => ok({ ok: true, customer: CUSTOMER })),
    accounts: over.accounts ?? (async () => ok({ ok: true, items: [{ id: 1 }] })),
    verify: over.verify ?? (async () => ({ status: 400, body: { ok: false, error: 'token' } })),
    deps: null as unknown as RootDeps,
  };
  f.deps = {
    read_access_token: async () => f.tokens.access,
    get_me: () => (f.log.push('me'), f.me()),
    get_accounts: () => (f.log.push('accounts'), f.accounts()),
    hand_over_accounts: async (a) => void f.log.push(`hand over ${JSON.stringify(a.body)}`),
    verify_email: (t) => (f.log.push(`verify ${t}`), f.verify(t)),
    store_tokens: async (r) => {
      const b = r as { access_token: string; refresh_token: string };
      f.tokens = { access: b.access_token, refresh: b.refresh_token };
    },
    clear_tokens: async () => {
      f.tokens = { access: null, refresh: null };
    },
    sign_out: async () => {
      f.tokens = { access: null, refresh: null };
    },
    alarm_status: async () => ({ offline: !!over.offline, line: over.offline ?? '' }),
    listen_alarm_status: (h) => {
      f.alarmHandlers.push(h);
      return () => f.alarmHandlers.splice(f.alarmHandlers.indexOf(h), 1);
    },
    report_view: (v) => f.log.push(`view ${v}`),
    resumed_view: async () => over.resumed ?? null,
    resume_held: async () => over.held ?? null,
    keep_held: (part) => void f.log.push(`keep ${part}`),
    drop_held: () => void f.log.push('drop held'),
    inbox_rows_painted: async () => void f.log.push('rows painted'),
    check_for_update: async () => null,
    install_update: async () => ({ ok: true }),
    read_tour_flag: async () => f.tour,
    write_tour_flag: async () => {
      f.tour = '1';
    },
    in_host: () => over.inHost ?? true,
    pending_deep_link: async () => over.pending ?? null,
    listen_deep_link: (h) => {
      f.linkHandlers.push(h);
      return () => f.linkHandlers.splice(f.linkHandlers.indexOf(h), 1);
    },
    scan_fill_take: async () => f.scanFills.shift() ?? null,
    listen_scan_fill: (h) => {
      f.scanHandlers.push(h);
      return () => undefined;
    },
    alert: (t) => f.alerts.push(t),
    confirm: async (t) => (f.questions.push(t), f.answer),
    warn: (...a) => f.log.push(`warn ${a[0]}`),
  };
  return f;
}

function content(root: AppRoot) {
  return choose_content({ checking: root.state.checking, signedIn: !!root.state.customer, firstMailbox: root.state.firstMailbox });
}

describe('start-up sequence', () => {
  it('without a stored token shows sign-in and calls nothing', async () => {
    const f = fake({ token: null });
    const root = new AppRoot(f.deps);
    const started = root.start();
    expect(content(root)).toBe('checking');
    await started;
    expect(content(root)).toBe('auth');
    expect(root.state.authRoute).toEqual({ name: 'login' });
    expect(f.log).toEqual([]);
  });

  it('restores the session and opens the inbox with the mailbox list handed over', async () => {
    const f = fake();
    const root = new AppRoot(f.deps);
    await root.start();
    expect(root.state.customer).toEqual(read_customer(CUSTOMER));
    expect(content(root)).toBe('main');
    expect(root.state.mainRoute).toEqual({ name: 'inbox' });
    expect(f.log).toEqual(['me', 'accounts', 'keep me', 'keep accounts', 'hand over {"ok":true,"items":[{"id":1}]}', 'view inbox']);
  });

  describe('the window shown again paints what the previous page held', () => {
    const held: HeldAnswers = { me: ok({ ok: true, customer: CUSTOMER }), accounts: ok({ ok: true, items: [{ id: 4 }] }), inbox: null };

    const inbox = { account_id: 4, messages: ok({ ok: true, items: [] }), rules: ok({ ok: true, items: [] }) };
    it.each([
      ['the inbox: asked once its rows are drawn', { held: { ...held, inbox } }, ['view inbox', 'rows painted']],
      ['another view: asked at once', { held: { ...held, inbox }, resumed: 'senders' }, ['view senders']],
    ])('shows the view left before asking anything, then the customer and the mailboxes together; %s', async (_n, over, shown) => {
      const f = fake(over);
      const root = new AppRoot(f.deps);
      await root.start();
      expect(content(root)).toBe('main');
      await flush();
      expect(f.log.slice(0, shown.length + 3)).toEqual(['hand over {"ok":true,"items":[{"id":4}]}', ...shown, 'me', 'accounts']);
      expect(f.log.slice(shown.length + 3).sort()).toEqual(['keep accounts', 'keep me']);
    });

    it.each([
      ['a refused session signs out', async () => ({ status: 401, body: { error: 'unauthorized' } }), 'auth'],
      ['a failing service keeps the views', async () => ({ status: 503, body: '' }), 'main'],
      ['no answer keeps the views', () => Promise.reject(new TypeError('Failed to fetch')), 'main'],
    ])('the refresh behind: %s', async (_n, me, shown) => {
      const f = fake({ held, me });
      const root = new AppRoot(f.deps);
      await root.start();
      await flush();
      expect(content(root)).toBe(shown);
      expect(f.tokens.access === null).toBe(shown === 'auth');
    });

    it.each([
      ['no mailbox held', { ...held, accounts: ok({ items: [] }) }],
      ['no customer held', { ...held, me: { status: 401, body: '' } }],
    ])('%s: asks the service as a start does', async (_n, h) => {
      const f = fake({ held: h });
      await new AppRoot(f.deps).start();
      expect(f.log.slice(0, 2)).toEqual(['me', 'accounts']);
    });
  });

  it.each([
    ['no mailbox: the wizard loads its own', async () => ok({ ok: true, items: [] })],
    ['a refusal', async () => ({ status: 500, body: { ok: false } })],
    ['no answer', async () => Promise.reject(new TypeError('Failed to fetch'))],
  ])('the mailbox list is not handed over after %s', async (_n, accounts) => {
    const f = fake({ accounts });
    await new AppRoot(f.deps).start();
    expect(f.log.filter((l) => l.startsWith('hand over'))).toEqual([]);
  });

  it.each([
    ['401', async () => ({ status: 401, body: { error: 'unauthorized' } })],
    ['200 without customer', async () => ok({ ok: true })],
    ['500 text', async () => ({ status: 500, body: 'oops' })],
  ])('a rejected session (%s) clears both tokens and shows sign-in', async (_n, me) => {
    const f = fake({ me });
    const root = new AppRoot(f.deps);
    await root.start();
    expect(f.tokens).toEqual({ access: null, refresh: null });
    expect(content(root)).toBe('auth');
    expect(f.log.filter((l) => l.startsWith('view'))).toEqual([]);
  });

  it('an unreachable service ends the check on sign-in and keeps the tokens for the next start', async () => {
    const f = fake({
      me: async () => {
        throw new TypeError('Failed to fetch');
      },
    });
    const root = new AppRoot(f.deps);
    await root.start();
    expect(content(root)).toBe('auth');
    expect(f.tokens.access).toBe('A1');
  });

  it.each([
    ['an empty list', async () => ok({ ok: true, items: [] }), 'first-mailbox'],
    ['a failed answer', async () => ({ status: 500, body: {} }), 'first-mailbox'],
    [
      'no answer',
      async () => {
        throw new Error('offline');
      },
      'main',
    ],
  ])('accounts with %s', async (_n, accounts, expected) => {
    const f = fake({ accounts });
    const root = new AppRoot(f.deps);
    await root.start();
    expect(content(root)).toBe(expected);
    expect(nav_visible({ ...root.state, signedIn: true, checking: false })).toBe(expected === 'main');
  });

  it('the tour shows when kv_tour_seen is absent or empty, not when the read fails', async () => {
    for (const [flag, visible] of [
      [null, true],
      ['', true],
      ['1', false],
    ] as const) {
      const f = fake();
      f.tour = flag;
      const root = new AppRoot(f.deps);
      await root.start();
      await flush();
      expect(root.state.tourVisible).toBe(visible);
    }
    const f = fake();
    f.deps.read_tour_flag = async () => {
      throw new Error('settings file broken');
    };
    const root = new AppRoot(f.deps);
    await root.start();
    await flush();
    expect(root.state.tourVisible).toBe(false);
  });
});

describe('sign-in, sign-out and views', () => {
  it('signing in sets the customer after the mailbox check; the host hears of each view shown', async () => {
    const f = fake({ token: null, accounts: async () => ok({ ok: true, items: [] }) });
    const root = new AppRoot(f.deps);
    await root.start();
    root.go_auth({ name: 'register' });
    await root.signed_in(read_customer(CUSTOMER));
    expect(content(root)).toBe('first-mailbox');
    expect(root.state.authRoute).toEqual({ name: 'login' });
    root.first_mailbox_skip();
    expect(content(root)).toBe('main');
    root.navigate('rules');
    await root.sign_out();
    expect(f.tokens.access).toBeNull();
    expect(root.state).toMatchObject({ customer: null, mainRoute: { name: 'inbox' }, authRoute: { name: 'login' } });
    expect(f.log.filter((l) => l.startsWith('view'))).toEqual(['view inbox', 'view rules']);
  });

  it('a sign-out while the sign-in waits for the mailbox list wins', async () => {
    let release!: (a: ServiceResponse) => void;
    const f = fake({ token: null, accounts: () => new Promise((r) => (release = r)) });
    const root = new AppRoot(f.deps);
    await root.start();
    const signing = root.signed_in(read_customer(CUSTOMER));
    await root.sign_out();
    release(ok({ ok: true, items: [] }));
    await signing;
    expect(root.state.customer).toBeNull();
    expect(f.log.filter((l) => l.startsWith('view'))).toEqual([]);
  });

  it('detail, back, gone and the refresh counter', async () => {
    const f = fake();
    const root = new AppRoot(f.deps);
    await root.start();
    root.open_message(42);
    expect(root.state.mainRoute).toEqual({ name: 'detail', messageId: 42 });
    expect(nav_visible({ ...root.state, signedIn: true })).toBe(false);
    root.detail_back();
    expect(root.state.inboxRefresh).toBe(0);
    root.open_message(42);
    root.detail_gone();
    expect(root.state).toMatchObject({ mainRoute: { name: 'inbox' }, inboxRefresh: 1 });
    root.first_mailbox_done();
    expect(root.state.inboxRefresh).toBe(2);
  });

  it('closing the tour writes the flag', async () => {
    const f = fake();
    f.tour = null;
    const root = new AppRoot(f.deps);
    await root.start();
    await flush();
    expect(root.state.tourVisible).toBe(true);
    await root.close_tour();
    expect(f.tour).toBe('1');
    expect(root.state.tourVisible).toBe(false);
  });
});

describe('links', () => {
  it('a reset link while signed in signs out and opens the reset view with the token', async () => {
    const f = fake();
    const root = new AppRoot(f.deps);
    await root.start();
    root.navigate('senders');
    f.linkHandlers[0]('kivora://reset?token=R-123');
    await flush();
    expect(root.state).toMatchObject({ customer: null, pendingResetToken: 'R-123', authRoute: { name: 'reset' } });
    expect(root.state.mainRoute).toEqual({ name: 'senders' });
    expect(f.tokens.access).toBeNull();
    root.reset_finished();
    expect(root.state).toMatchObject({ pendingResetToken: null, authRoute: { name: 'login' } });
  });

  it.each([
    ['kivora://reset?token=R-9', 'reset'],
    ['kivora://verify?token=V-9', 'verify'],
  ])('%s while signed in asks first; Cancel keeps the session and drops the link', async (link, kind) => {
    const f = fake({ verify: async () => ok({ ok: true, access_token: 'OTHER', refresh_token: 'OTHER-R', customer: { email: 'fremd@example.org' } }) });
    const root = new AppRoot(f.deps);
    await root.start();
    f.answer = false;
    // A second start delivers its link twice: one question.
    f.linkHandlers[0](link);
    f.linkHandlers[0](link);
    await flush();
    expect(f.questions).toEqual(['Du bist als demo@kivora.example angemeldet. Dieser Link meldet dich ab. Fortfahren?']);
    expect(root.state.customer).toEqual(read_customer(CUSTOMER));
    expect(f.tokens).toEqual({ access: 'A1', refresh: 'R1' });
    expect(f.log).not.toContain('verify V-9');

    // OK: the link acts, asked once more for the new delivery and not again for its repetition.
    f.answer = true;
    f.questions.length = 0;
    f.linkHandlers[0](link.replace('9', '10'));
    f.linkHandlers[0](link.replace('9', '10'));
    await flush();
    expect(f.questions).toHaveLength(1);
    if (kind === 'reset') expect(root.state).toMatchObject({ customer: null, pendingResetToken: 'R-10' });
    else expect(root.state.customer).toEqual(read_customer({ email: 'fremd@example.org' }));
  });

  it('signed out, a confirmation link asks before it signs in, once for both deliveries, and then names the account', async () => {
    const stranger = { email: 'fremd@example.org' };
    const f = fake({ token: null, verify: async () => ok({ ok: true, access_token: 'OTHER', refresh_token: 'OTHER-R', customer: stranger }) });
    const root = new AppRoot(f.deps);
    await root.start();
    f.answer = false;
    f.linkHandlers[0]('kivora://verify?token=V-1');
    f.linkHandlers[0]('kivora://verify?token=V-1');
    await flush();
    expect(f.questions).toEqual(['Diesen Bestätigungslink öffnen und dich anmelden?']);
    expect(f.log).not.toContain('verify V-1');
    expect(f.tokens.access).toBeNull();

    f.answer = true;
    f.linkHandlers[0]('kivora://verify?token=V-2');
    f.linkHandlers[0]('kivora://verify?token=V-2');
    await flush();
    expect(f.questions).toHaveLength(2);
    expect(root.state.customer).toEqual(read_customer(stranger));
    expect(f.alerts).toEqual(['Du bist jetzt als fremd@example.org angemeldet.']);
  });

  it('signed out, a link acts without asking', async () => {
    const f = fake({ token: null });
    const root = new AppRoot(f.deps);
    await root.start();
    f.linkHandlers[0]('kivora://reset?token=R-1');
    await flush();
    expect(f.questions).toEqual([]);
    expect(root.state).toMatchObject({ pendingResetToken: 'R-1', authRoute: { name: 'reset' } });
  });

  it('only the first pending link is taken, after the session check', async () => {
    const f = fake({ token: null, pending: 'kivora://verify?token=abc#x', verify: async () => ok({ ok: true, email: 'neu@example.org' }) });
    const root = new AppRoot(f.deps);
    await root.start();
    await flush();
    expect(f.log).toEqual(['verify abc']);
    expect(root.state.authRoute).toEqual({ name: 'verified-please-login', email: 'neu@example.org' });
  });

  it.each([
    ['kivora://verify/?token=abc'],
    ['kivora://verify'],
    ['Kivora://verify?token=abc'],
    ['kivora://open?token=abc'],
    [{ not: 'text' }],
  ])('ignores %j', async (link) => {
    const f = fake({ token: null });
    const root = new AppRoot(f.deps);
    await root.start();
    f.linkHandlers[0](link);
    await flush();
    expect(f.log).toEqual([]);
    expect(root.state.authRoute).toEqual({ name: 'login' });
  });

  it('a notification link opens the message detail, or the inbox afresh; the focus goes to that row', async () => {
    const f = fake();
    const root = new AppRoot(f.deps);
    await root.start();
    root.navigate('senders');
    f.linkHandlers[0]('/inbox/42');
    await flush();
    expect(root.state).toMatchObject({ mainRoute: { name: 'detail', messageId: 42 }, focusMessageId: 42 });
    f.linkHandlers[0]('kivora://inbox/7');
    await flush();
    expect(root.state.mainRoute).toEqual({ name: 'detail', messageId: 7 });
    root.detail_back();
    expect(root.state).toMatchObject({ mainRoute: { name: 'inbox' }, focusMessageId: 7 });
    f.linkHandlers[0]('/inbox');
    await flush();
    expect(root.state).toMatchObject({ mainRoute: { name: 'inbox' }, inboxRefresh: 1, focusMessageId: null });
    expect(f.log.filter((l) => l.startsWith('verify'))).toEqual([]);
  });

  it.each([
    ['a main view', 'senders', { name: 'senders' }],
    ['a detail', 'detail/42', { name: 'detail', messageId: 42 }],
    ['nothing kept', undefined, { name: 'inbox' }],
    ['an unknown name', 'settings', { name: 'inbox' }],
    ['a bad id', 'detail/04', { name: 'inbox' }],
  ])('the page that comes back opens the view the user left: %s', async (_n, resumed, route) => {
    const f = fake({ resumed });
    const root = new AppRoot(f.deps);
    await root.start();
    expect(root.state.mainRoute).toEqual(route);
    expect(content(root)).toBe('main');
  });

  it("shows the alarm bell's offline line until the service answers again", async () => {
    const f = fake({ offline: 'Offline – zuletzt geprüft um 14:05' });
    const root = new AppRoot(f.deps);
    await root.start();
    expect(root.state.offlineLine).toBe('Offline – zuletzt geprüft um 14:05');
    f.alarmHandlers[0]!({ offline: false, line: '' });
    expect(root.state.offlineLine).toBe('');
    root.dispose();
    expect(f.alarmHandlers).toHaveLength(0);
  });

  it('a notification link handed over at start waits for the session check', async () => {
    const f = fake({ pending: 'kivora://inbox/9' });
    const root = new AppRoot(f.deps);
    await root.start();
    await flush();
    expect(root.state).toMatchObject({ customer: { email: 'demo@kivora.example' }, mainRoute: { name: 'detail', messageId: 9 } });
  });

  it('outside the host no links are taken', async () => {
    const f = fake({ inHost: false, pending: 'kivora://verify?token=abc' });
    const root = new AppRoot(f.deps);
    await root.start();
    expect(f.linkHandlers).toHaveLength(0);
  });

  it.each([
    [{ status: 400, body: { ok: false, error: 'token' } }, { name: 'verify-failed', reason: 'token' }],
    [{ status: 410, body: { ok: false, error: 'expired' } }, { name: 'verify-failed', reason: 'expired' }],
    [{ status: 502, body: '<html>' }, { name: 'verify-failed', reason: 'HTTP 502' }],
    [{ status: 201, body: { ok: true } }, { name: 'verified-please-login', email: '' }],
  ])('verification answer %j', async (answer, route) => {
    const f = fake({ token: null, verify: async () => answer });
    const root = new AppRoot(f.deps);
    await root.start();
    await root.handle_link('kivora://verify?token=t');
    expect(root.state.authRoute).toEqual(route);
    expect(root.state.customer).toBeNull();
  });

  it('a verification without answer fails with Netzwerkfehler', async () => {
    const f = fake({
      token: null,
      verify: async () => {
        throw new Error('down');
      },
    });
    const root = new AppRoot(f.deps);
    await root.start();
    await root.handle_link('kivora://verify?token=t');
    expect(root.state.authRoute).toEqual({ name: 'verify-failed', reason: 'Netzwerkfehler' });
  });

  it('a successful verification stores the tokens and signs in', async () => {
    const f = fake({
      token: null,
      verify: async () => ({ status: 201, body: { ok: true, access_token: 'VA', refresh_token: 'VR', customer: CUSTOMER } }),
    });
    const root = new AppRoot(f.deps);
    await root.start();
    await root.handle_link('kivora://verify?token=t');
    expect(f.tokens).toEqual({ access: 'VA', refresh: 'VR' });
    expect(content(root)).toBe('main');
    expect(f.log).toContain('view inbox');
  });

  it('tokens without a customer are stored but the sign-in view shows', async () => {
    const f = fake({ token: null, verify: async () => ok({ ok: true, access_token: 'VA', refresh_token: 'VR' }) });
    const root = new AppRoot(f.deps);
    await root.start();
    await root.handle_link('kivora://verify?token=t');
    expect(f.tokens.access).toBe('VA');
    expect(content(root)).toBe('auth');
    expect(root.state.authRoute).toEqual({ name: 'login' });
  });

  it('the same verify link twice: the success signs in whatever order the answers come in', async () => {
    const gates: Array<(a: ServiceResponse) => void> = [];
    const f = fake({ token: null, verify: () => new Promise((r) => gates.push(r)) });
    const root = new AppRoot(f.deps);
    await root.start();
    const a = root.handle_link('kivora://verify?token=t');
    const b = root.handle_link('kivora://verify?token=t');
    await flush();
    expect(gates).toHaveLength(2);
    gates[1]({ status: 200, body: { ok: true, access_token: 'VA', refresh_token: 'VR', customer: CUSTOMER } });
    await flush();
    gates[0]({ status: 400, body: { ok: false, error: 'token' } });
    await Promise.all([a, b]);
    expect(root.state.customer).toEqual(read_customer(CUSTOMER));
    expect(content(root)).toBe('main');
  });
});

describe('update banner', () => {
  it('keeps the offer, shows progress, and on failure restores the buttons and shows a message box', async () => {
    const f = fake({ token: null });
    f.deps.check_for_update = async () => ({ version: '0.33.0', currentVersion: '0.32.0', notes: '', date: null, packageManaged: false });
    let report!: (p: { phase: 'download' | 'install'; downloaded: number; total: number }) => void;
    let fail!: () => void;
    f.deps.install_update = (cb) =>
      new Promise((resolve) => {
        report = cb;
        fail = () => resolve({ ok: false, reason: '' });
      });
    const root = new AppRoot(f.deps);
    await root.start();
    await flush();
    expect(root.state.updateOffer?.version).toBe('0.33.0');
    const installing = root.install_update();
    expect(root.state.updateProgress).toEqual({ phase: 'download', downloaded: 0, total: 0 });
    report({ phase: 'download', downloaded: 10, total: 20 });
    expect(root.state.updateProgress?.downloaded).toBe(10);
    fail();
    await installing;
    expect(root.state.updateProgress).toBeNull();
    expect(f.alerts).toEqual(['Update fehlgeschlagen: unbekannter Fehler']);
    root.dismiss_update();
    expect(root.state.updateOffer).toBeNull();
  });
});
