import { describe, expect, it } from 'vitest';
import { format_price } from '../core/format';
import { read_account, read_customer } from '../core/records';
import {
  account_loaded,
  autostart_texts,
  autostart_unavailable,
  COMPARISON_ROWS,
  highlighted_plan,
  interval_choices,
  plan_card,
  plan_look,
  PLAN_COMPARISON,
  price_head,
  quota_bar,
  state_look,
  version_text,
} from './account_logic';
import { poll_interval_options } from '../core/settings';

const mailboxes = (...statuses: string[]) => statuses.map((status, i) => read_account({ id: i + 1, status }));

describe('the two loads', () => {
  const me = { status: 200, body: { ok: true, customer: { email: 'a@b.example', plan_slug: 'plus', imap_quota: 5 } } };
  const list = { status: 200, body: { ok: true, items: [{ id: 1, status: 'active' }, { id: 2, status: 'deleted' }] } };
  it.each<[string, { status: number; body: unknown }, { status: number; body: unknown }, string | null, number]>([
    ['both answered', me, list, null, 2],
    ['mailbox list failed: no mailboxes, no message', me, { status: 500, body: '<html>' }, null, 0],
    ['mailbox list without ok', me, { status: 200, body: { items: [{ id: 1 }] } }, null, 0],
    ['me refused', { status: 401, body: { ok: false, error: 'token_expired' } }, list, 'Konto-Daten nicht ladbar (HTTP 401)', -1],
    ['me without a customer', { status: 200, body: { ok: true } }, list, 'Konto-Daten nicht ladbar (HTTP 200)', -1],
    ['me answered 201', { status: 201, body: me.body }, list, 'Konto-Daten nicht ladbar (HTTP 201)', -1],
  ])('%s', (_n, meRes, listRes, error, count) => {
    const loaded = account_loaded(meRes, listRes);
    expect(loaded.error ?? null).toBe(error);
    if (count >= 0) {
      const data = loaded.data as { customer: { email: string }; accounts: unknown[] };
      expect(data.customer.email).toBe('a@b.example');
      expect(data.accounts).toHaveLength(count);
    } else {
      expect(loaded.data).toBeUndefined();
    }
  });
});

describe('plan card', () => {
  type Row = [string, Record<string, unknown>, string[], Partial<ReturnType<typeof plan_card>>];
  it.each<Row>([
    [
      'no plan and no state: Free, active, upgrade offered',
      {},
      [],
      { plan: 'free', label: 'Free', tone: 'neutral', state: { label: 'aktiv', tone: 'clean' }, upgrade: true, quota: 1, used: 0 },
    ],
    ['quota 0 counts as 1; a deleted mailbox does not count', { imap_quota: 0 }, ['active', 'deleted'], { used: 1, quota: 1, bar: { share: 1, tone: 'err', full: true } }],
    ['quota as text counts as 1', { imap_quota: '5' }, [], { quota: 1 }],
    ['quota not finite counts as 1', { imap_quota: null }, [], { quota: 1 }],
    ['plus, two of five', { plan_slug: 'plus', plan_status: 'active', imap_quota: 5 }, ['active', 'paused'], { label: 'Plus', tone: 'clean', upgrade: false, used: 2, quota: 5, bar: { share: 0.4, tone: 'ok', full: false } }],
    [
      'solo past due: amber state, no upgrade',
      { plan_slug: 'solo', plan_status: 'past_due', imap_quota: 1 },
      ['active'],
      { label: 'Solo', tone: 'clean', state: { label: 'Zahlung überfällig', tone: 'suspicious' }, upgrade: false, grace: null },
    ],
    [
      'canceled plus with its last day',
      { plan_slug: 'plus', plan_status: 'canceled', plan_grace_until: '2026-03-19', imap_quota: 5 },
      [],
      { state: { label: 'gekündigt', tone: 'dangerous' }, upgrade: true, grace: 'Läuft ab am 19.3.2026.' },
    ],
    ['a last day counts only when canceled', { plan_slug: 'solo', plan_status: 'active', plan_grace_until: '2026-03-19' }, [], { grace: null }],
    ['trial offers the upgrade', { plan_slug: 'trial', plan_status: 'trial' }, [], { label: 'Testphase', tone: 'suspicious', state: { label: 'Testphase', tone: 'suspicious' }, upgrade: true }],
  ])('%s', (_n, raw, statuses, expected) => {
    expect(plan_card(read_customer(raw), mailboxes(...statuses))).toMatchObject(expected);
  });

  it.each<[string, string, string]>([
    ['free', 'Free', 'neutral'],
    ['trial', 'Testphase', 'suspicious'],
    ['solo', 'Solo', 'clean'],
    ['plus', 'Plus', 'clean'],
    ['pro', 'Pro', 'clean'],
    ['test', 'Test', 'suspicious'],
    ['enterprise', 'enterprise', 'neutral'],
    ['constructor', 'constructor', 'neutral'],
  ])('plan %s reads %s on a %s badge', (plan, label, tone) => {
    expect(plan_look(plan)).toEqual({ label, tone });
  });

  it.each<[string, string, string, string]>([
    ['active', 'free', 'aktiv', 'clean'],
    ['trial', 'trial', 'Testphase', 'suspicious'],
    ['past_due', 'plus', 'Zahlung überfällig', 'suspicious'],
    ['canceled', 'solo', 'gekündigt', 'dangerous'],
    ['paused', 'plus', 'paused', 'clean'],
    ['paused', 'free', 'paused', 'neutral'],
  ])('state %s of plan %s reads %s (%s)', (state, plan, label, tone) => {
    expect(state_look(state, plan)).toEqual({ label, tone });
  });

  it.each<[number, number, number, string, boolean]>([
    [0, 1, 0, 'ok', false],
    [2, 3, 2 / 3, 'ok', false],
    [7, 10, 0.7, 'ok', false],
    [3, 4, 0.75, 'warn', false],
    [4, 5, 0.8, 'warn', false],
    [5, 5, 1, 'err', true],
    [7, 5, 1, 'err', true],
  ])('quota bar %i of %i: share %f, %s', (used, quota, share, tone, full) => {
    const bar = quota_bar(used, quota);
    expect(bar.share).toBeCloseTo(share);
    expect(bar).toMatchObject({ tone, full });
  });
});

describe('plan comparison', () => {
  it('columns in order with their price heads', () => {
    expect(PLAN_COMPARISON.map((p) => [p.name, price_head(p.price_cents)])).toEqual([
      ['Free', '0 €'],
      ['Solo', '5,00 €/Mo'],
      ['Plus', '15,00 €/Mo'],
      ['Pro', '39,00 €/Mo'],
    ]);
    expect(format_price(500)).toBe('5,00 €');
  });

  it('rows read as the table says', () => {
    const table = COMPARISON_ROWS.map((r) => [r.label, ...PLAN_COMPARISON.map((p) => r.cell(p).text)]);
    expect(table).toEqual([
      ['Postfächer', '1', '1', '5', '25'],
      ['LLM-Deep-Scan', '—', '✓', '✓', '✓'],
      ['Regeln (Whitelist/Blacklist)', '10', 'unbegrenzt', 'unbegrenzt', 'unbegrenzt'],
      ['Newsletter-Bulk-Unsub', '5/Monat', 'unbegrenzt', 'unbegrenzt', 'unbegrenzt'],
      ['Aktionen-Historie', '30 Tage', 'unbegrenzt', 'unbegrenzt', 'unbegrenzt'],
      ['Phishing-Toasts', '✓', '✓', '✓', '✓'],
      ['Auto-Quarantäne', '✓', '✓', '✓', '✓'],
    ]);
    const looks = new Set(COMPARISON_ROWS.flatMap((r) => PLAN_COMPARISON.map((p) => `${r.cell(p).text}:${r.cell(p).look}`)));
    expect(looks).toContain('✓:yes');
    expect(looks).toContain('—:no');
    expect(looks).toContain('unbegrenzt:value');
  });

  it.each<[string, string | null]>([
    ['free', 'free'],
    ['solo', 'solo'],
    ['plus', 'plus'],
    ['pro', 'pro'],
    ['trial', null],
    ['test', null],
  ])('%s highlights %s', (plan, col) => {
    expect(highlighted_plan(plan)).toBe(col);
  });
});

describe('app settings and footer', () => {
  it('start-at-login wording follows the system', () => {
    expect(autostart_texts(true)).toEqual({
      title: 'Beim Windows-Start automatisch starten',
      hint: 'Kivora startet dann versteckt in den Tray. Der Poller läuft im Hintergrund und alarmiert bei Phishing-Funden, auch ohne dass du die App öffnest.',
    });
    const linux = autostart_texts(false);
    expect(linux.title).toBe('Beim Anmelden automatisch starten');
    expect(`${linux.title} ${linux.hint}`).not.toMatch(/Windows/);
  });

  it.each<[unknown, boolean]>([
    [new Error('host operation not permitted: autostart_state'), true],
    [new Error('autostart_state: not available outside the host'), true],
    [new Error('Autostart-Eintrag nicht lesbar'), false],
  ])('%s: facility missing %s', (e, missing) => {
    expect(autostart_unavailable(e)).toBe(missing);
  });

  it('the selector lists the options and, for a value of its own, that value last', () => {
    const options = poll_interval_options();
    expect(interval_choices(options, 0).map((o) => o.label)).toEqual(options.map((o) => o.label));
    const own = interval_choices(options, 45000);
    expect(own).toHaveLength(options.length + 1);
    expect(own.at(-1)).toEqual({ ms: 45000, label: '45 Sekunden (eigener Wert)' });
  });

  it.each<[string | null, string]>([
    ['0.32.0', 'Kivora Desktop · Version 0.32.0'],
    ['', 'Kivora Desktop · Version dev'],
    [null, 'Kivora Desktop · Version dev'],
  ])('version %j', (v, text) => {
    expect(version_text(v)).toBe(text);
  });
});
