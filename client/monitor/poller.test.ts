import { describe, expect, it } from 'vitest';
import { deferred, install_fake_host, uninstall_fake_host, flush_tasks } from '../core/testing';
import { load_seen_ids, save_seen_ids } from '../core/settings';
import { read_message, type ServiceResponse } from '../core/records';
import {
  create_poll_monitor,
  notification_for,
  notifications_for,
  type AnnouncedMessage,
  type Notification,
  type PollDeps,
} from './poller';

interface Harness {
  deps: PollDeps;
  calls: string[];
  notes: Notification[];
  announced: AnnouncedMessage[][];
  stored: number[] | null;
  timers: Map<number, { fn: () => void; ms: number }>;
  warnings: unknown[][];
  tick(): void;
}


function harness(opts: {
  permission?: boolean | (() => Promise<boolean>);
  interval?: number;
  reply?: ServiceResponse | (() => Promise<ServiceResponse>);
  stored?: number[];
}): Harness {
  let nextTimer = 1;
  const h: Harness = {
    calls: [],
    notes: [],
    announced: [],
    stored: opts.stored ?? null,
    timers: new Map(),
    warnings: [],
    tick() {
      for (const t of h.timers.values()) t.fn();
    },
    deps: {
      async ensure_notify_permission() {
        h.calls.push('permission');
        const p = opts.permission ?? true;
        return typeof p === 'function' ? p() : p;
      },
      async register_device() {
        h.calls.push('register');
        throw new Error('offline');
      },
      async read_poll_interval() {
        return opts.interval ?? 120000;
      },
      async fetch_newest() {
        h.calls.push('fetch');
        const r = opts.reply ?? { status: 200, body: { items: [] } };
        return typeof r === 'function' ? r() : r;
      },
      async load_seen_ids() {
        return new Set(h.stored ?? []);
      },
      async save_seen_ids(ids) {
        h.calls.push('save');
        h.stored = Array.from(ids).slice(-500);
      },
      async notify_desktop(n) {
        h.notes.push(n);
      },
      announced(messages) {
        h.announced.push(messages);
      },
      set_interval(fn, ms) {
        const id = nextTimer++;
        h.timers.set(id, { fn, ms });
        return id;
      },
      clear_interval(id) {
        h.timers.delete(id as number);
      },
      warn(...args) {
        h.warnings.push(args);
      },
    },
  };
  return h;
}

const flush = flush_tasks;

const msg = (id: number, verdict: string | null, extra: Record<string, unknown> = {}) => ({
  id,
  scan_verdict: verdict,
  from_name: `Name ${id}`,
  from_addr: `a${id}@x.example`,
  subject: `Betreff ${id}`,
  ...extra,
});

describe('notification texts', () => {
  it.each([
    [msg(1, 'dangerous'), 'Phishing erkannt: Name 1', 'Betreff 1', '/inbox/1'],
    [msg(2, 'dangerous', { from_name: '' }), 'Phishing erkannt: a2@x.example', 'Betreff 2', '/inbox/2'],
    [
      msg(3, 'dangerous', { from_name: '', from_addr: '', subject: '' }),
      'Phishing erkannt: Unbekannter Absender',
      '(kein Betreff)',
      '/inbox/3',
    ],
    [
      msg(4, 'dangerous', { from_name: null, from_addr: null, subject: null, deep_link: 'kivora://inbox/4', quarantine_action_id: 0 }),
      'Phishing erkannt: Unbekannter Absender',
      '(kein Betreff)',
      'kivora://inbox/4',
    ],
  ])('%j', (m, title, body, link) => {
    expect(notification_for(read_message(m))).toEqual({ title, body, link, message_id: m.id, quarantined: false });
  });
});

it('marks a message the service has already put into quarantine', () => {
  expect(notification_for(read_message(msg(5, 'dangerous', { quarantine_action_id: 9 }))).quarantined).toBe(true);
});

describe('no floods', () => {
  const dangerous = (n: number) =>
    Array.from({ length: n }, (_, i) => read_message(msg(i + 1, 'dangerous', i === 5 ? { from_name: '', from_addr: '' } : {})));

  it.each([
    [2, ['Phishing erkannt: Name 1', 'Phishing erkannt: Name 2'], null],
    [3, ['Phishing erkannt: Name 1', 'Phishing erkannt: Name 2', 'Phishing erkannt: Name 3'], null],
    [4, ['Phishing erkannt: Name 1', 'Phishing erkannt: Name 2', 'Phishing erkannt: Name 3', '+1 weitere gefährliche Mail'], 'Name 4'],
    [
      20,
      ['Phishing erkannt: Name 1', 'Phishing erkannt: Name 2', 'Phishing erkannt: Name 3', '+17 weitere gefährliche Mails'],
      'Name 4, Name 5, Unbekannter Absender …',
    ],
  ])('%i new dangerous mails', (count, titles, summaryBody) => {
    const notes = notifications_for(dangerous(count));
    expect(notes.map((n) => n.title)).toEqual(titles);
    // The newest three each lead to their message; the summary to the inbox, without a message.
    expect(notes.slice(0, 3).map((n) => n.link)).toEqual(['/inbox/1', '/inbox/2', '/inbox/3'].slice(0, count));
    if (summaryBody === null) return;
    expect(notes[3]).toEqual({ title: titles[3], body: summaryBody, link: '/inbox' });
  });

  it('a senders list of the rest names each sender once', () => {
    const same = [1, 2, 3, 4, 5, 6].map((i) => read_message(msg(i, 'dangerous', i > 3 ? { from_name: 'Bank' } : {})));
    expect(notifications_for(same)[3]!.body).toBe('Bank');
  });

  it('a first cycle with a full inbox shows at most four notifications and counts all for the tray', async () => {
    const items = Array.from({ length: 25 }, (_, i) => msg(i + 1, 'dangerous'));
    const h = harness({ reply: { status: 200, body: { items } } });
    await create_poll_monitor(h.deps).run_poll_cycle();
    expect(h.notes).toHaveLength(4);
    expect(h.announced).toHaveLength(1);
    expect(h.announced[0]!.map((m) => m.id)).toEqual(items.map((m) => m.id));
    expect(h.stored).toHaveLength(25);
  });
});

describe('poll cycle', () => {
  const first = [
    msg(1, 'dangerous'),
    msg(2, 'suspicious'),
    msg(3, 'dangerous'),
    msg(4, 'clean'),
    msg(5, 'suspicious'),
    msg(6, 'dangerous'),
    ...Array.from({ length: 19 }, (_, i) => msg(100 + i, i % 2 ? 'clean' : null)),
  ];

  it('announces each new dangerous message once and remembers every rated id', async () => {
    const h = harness({ reply: { status: 200, body: { items: first } } });
    const mon = create_poll_monitor(h.deps);
    await mon.run_poll_cycle();
    expect(h.notes.map((n) => n.title)).toEqual(['Phishing erkannt: Name 1', 'Phishing erkannt: Name 3', 'Phishing erkannt: Name 6']);
    expect(h.stored).toEqual(first.filter((m) => m.scan_verdict).map((m) => m.id));

    // The same page again: nothing new, nothing written.
    h.calls.length = 0;
    await mon.run_poll_cycle();
    expect(h.notes).toHaveLength(3);
    expect(h.calls).toEqual(['fetch']);
  });

  it.each([
    ['without a verdict', msg(7, null)],
    ['with an empty verdict', msg(7, '')],
    ['still being scanned', msg(7, 'dangerous', { scan_status: 'scanning' })],
    ['waiting for the scan', msg(7, 'clean', { scan_status: 'pending' })],
  ])('a message listed %s is judged once it is rated, and announced once', async (_name, unrated) => {
    let items: unknown[] = [unrated, msg(8, 'clean')];
    const h = harness({ reply: async () => ({ status: 200, body: { items } }) });
    const mon = create_poll_monitor(h.deps);
    await mon.run_poll_cycle();
    expect(h.notes).toEqual([]);
    expect(h.stored).toEqual([8]);
    await mon.run_poll_cycle();
    items = [msg(7, 'dangerous', { scan_status: 'done' }), msg(8, 'clean')];
    await mon.run_poll_cycle();
    await mon.run_poll_cycle();
    expect(h.notes.map((n) => n.title)).toEqual(['Phishing erkannt: Name 7']);
    expect(h.stored).toEqual([8, 7]);
  });

  it('a rated message is judged in the first cycle that lists it, whatever it is rated later', async () => {
    let items = [msg(7, 'clean')];
    const h = harness({ reply: async () => ({ status: 200, body: { items } }) });
    const mon = create_poll_monitor(h.deps);
    await mon.run_poll_cycle();
    items = [msg(7, 'dangerous'), msg(8, 'dangerous')];
    await mon.run_poll_cycle();
    expect(h.notes.map((n) => n.title)).toEqual(['Phishing erkannt: Name 8']);
  });

  it('a tick while the previous cycle waits for its answer starts nothing and is not made up for', async () => {
    const gate = deferred<ServiceResponse>();
    let replies = 0;
    const h = harness({
      interval: 1000,
      reply: () => (++replies === 1 ? gate.promise : Promise.resolve({ status: 200, body: { items: [msg(1, 'dangerous')] } })),
    });
    const mon = create_poll_monitor(h.deps);
    await mon.start_poll_monitor();
    h.tick();
    h.tick();
    await flush();
    expect(h.calls.filter((c) => c === 'fetch')).toHaveLength(1);
    gate.resolve({ status: 200, body: { items: [msg(1, 'dangerous')] } });
    await flush();
    expect(h.notes).toHaveLength(1);
    expect(h.calls.filter((c) => c === 'fetch')).toHaveLength(1);
    // The next tick after the answer runs again, and finds nothing new.
    h.tick();
    await flush();
    expect(h.calls.filter((c) => c === 'fetch')).toHaveLength(2);
    expect(h.notes).toHaveLength(1);
  });

  it.each([
    ['status 201', { status: 201, body: { items: [msg(1, 'dangerous')] } }],
    ['status 401', { status: 401, body: { error: 'unauthorized' } }],
    ['items not an array', { status: 200, body: { items: { 0: msg(1, 'dangerous') } } }],
    ['text body', { status: 200, body: '<html>' }],
  ])('ends silently on %s', async (_name, reply) => {
    const h = harness({ reply, stored: [9] });
    await create_poll_monitor(h.deps).run_poll_cycle();
    expect(h.notes).toEqual([]);
    expect(h.calls).toEqual(['fetch']);
    expect(h.stored).toEqual([9]);
  });

  it('passes over records without a numeric id instead of announcing them at every tick', async () => {
    const items = [{ scan_verdict: 'dangerous' }, { id: '5', scan_verdict: 'dangerous' }, null, msg(6, 'dangerous')];
    const h = harness({ reply: { status: 200, body: { items } } });
    const mon = create_poll_monitor(h.deps);
    await mon.run_poll_cycle();
    await mon.run_poll_cycle();
    expect(h.notes.map((n) => n.title)).toEqual(['Phishing erkannt: Name 6']);
    expect(h.stored).toEqual([6]);
  });

  it('with the real settings store keeps the 500 most recently added ids, oldest dropped first', async () => {
    const fake = install_fake_host();
    try {
      fake.settings.set('kv_seen_message_ids', JSON.stringify(Array.from({ length: 499 }, (_, i) => i + 1)));
      const h = harness({ reply: { status: 200, body: { items: [msg(1000, 'dangerous'), msg(1001, 'clean'), msg(3, 'dangerous')] } } });
      const mon = create_poll_monitor({ ...h.deps, load_seen_ids, save_seen_ids });
      await mon.run_poll_cycle();
      const stored = JSON.parse(String(fake.settings.get('kv_seen_message_ids'))) as number[];
      expect(stored).toHaveLength(500);
      expect(stored[0]).toBe(2);
      expect(stored.slice(-2)).toEqual([1000, 1001]);
      expect(h.notes.map((n) => n.title)).toEqual(['Phishing erkannt: Name 1000']);
    } finally {
      uninstall_fake_host();
    }
  });
});

describe('start and stop', () => {
  it('with permission: registers, runs one cycle at once and sets one timer of the interval', async () => {
    const h = harness({ interval: 30000 });
    const mon = create_poll_monitor(h.deps);
    expect(await mon.start_poll_monitor()).toEqual({ ok: true });
    await flush();
    expect(h.calls).toEqual(['permission', 'register', 'fetch']);
    expect([...h.timers.values()].map((t) => t.ms)).toEqual([30000]);
    h.tick();
    await flush();
    expect(h.calls.filter((c) => c === 'fetch')).toHaveLength(2);
  });

  it('refused permission still registers the device but never polls', async () => {
    const h = harness({ permission: false, stored: [1] });
    const mon = create_poll_monitor(h.deps);
    expect(await mon.start_poll_monitor()).toEqual({ ok: false, reason: 'permission_denied' });
    await flush();
    expect(h.calls).toEqual(['permission', 'register']);
    expect(h.timers.size).toBe(0);
    expect(h.stored).toEqual([1]);
  });

  it('a failing permission request fails the start before the registration', async () => {
    const h = harness({
      permission: async () => {
        throw new Error('bridge gone');
      },
    });
    await expect(create_poll_monitor(h.deps).start_poll_monitor()).rejects.toThrow('bridge gone');
    expect(h.calls).toEqual(['permission']);
  });

  it('interval 0 runs exactly one cycle and sets no timer', async () => {
    const h = harness({ interval: 0 });
    const mon = create_poll_monitor(h.deps);
    await mon.start_poll_monitor();
    await flush();
    expect(h.calls.filter((c) => c === 'fetch')).toHaveLength(1);
    expect(h.timers.size).toBe(0);
    expect(mon.polling).toBe(false);
  });

  it('back from suspend or to the network: one cycle at once and the interval starts again; not while stopped', async () => {
    const h = harness({ interval: 30000 });
    const mon = create_poll_monitor(h.deps);
    mon.check_now();
    expect(h.calls).toEqual([]);
    await mon.start_poll_monitor();
    await flush();
    const first_timer = [...h.timers.keys()];
    mon.check_now();
    await flush();
    expect(h.calls.filter((c) => c === 'fetch')).toHaveLength(2);
    expect(h.timers.size).toBe(1);
    expect([...h.timers.keys()]).not.toEqual(first_timer);
    expect([...h.timers.values()].map((t) => t.ms)).toEqual([30000]);
    mon.stop_poll_monitor();
    mon.check_now();
    await flush();
    expect(h.calls.filter((c) => c === 'fetch')).toHaveLength(2);
  });

  it('restarting replaces the timer; stopping clears it', async () => {
    const h = harness({ interval: 60000 });
    const mon = create_poll_monitor(h.deps);
    await mon.start_poll_monitor();
    await mon.start_poll_monitor();
    expect(h.timers.size).toBe(1);
    mon.stop_poll_monitor();
    expect(h.timers.size).toBe(0);
    expect(mon.polling).toBe(false);
  });

  it('a stop while the start waits for the permission cancels that start', async () => {
    const gate = deferred<boolean>();
    const h = harness({ permission: () => gate.promise });
    const mon = create_poll_monitor(h.deps);
    const started = mon.start_poll_monitor();
    mon.stop_poll_monitor();
    gate.resolve(true);
    expect(await started).toEqual({ ok: false, reason: 'stopped' });
    await flush();
    expect(h.calls).toEqual(['permission']);
    expect(h.timers.size).toBe(0);
  });

  it('a cycle failure is a console warning and the timer keeps running', async () => {
    const h = harness({
      reply: async () => {
        throw new Error('connection refused');
      },
    });
    const mon = create_poll_monitor(h.deps);
    expect(await mon.start_poll_monitor()).toEqual({ ok: true });
    await flush();
    h.tick();
    await flush();
    expect(h.warnings.map((w) => w[0])).toEqual(['poll failed', 'poll failed']);
    expect(mon.polling).toBe(true);
  });

  it('a cycle already waiting when the user signs out still completes', async () => {
    const gate = deferred<ServiceResponse>();
    const h = harness({ reply: () => gate.promise });
    const mon = create_poll_monitor(h.deps);
    await mon.start_poll_monitor();
    mon.stop_poll_monitor();
    gate.resolve({ status: 200, body: { items: [msg(1, 'dangerous')] } });
    await flush();
    expect(h.notes).toHaveLength(1);
    expect(h.timers.size).toBe(0);
  });
});
