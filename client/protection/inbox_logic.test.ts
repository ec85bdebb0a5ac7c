import { describe, expect, it } from 'vitest';
import { read_account, read_list, read_message, read_rule } from '../core/records';
import {
  message_row_name,
  account_tab,
  all_hidden_hint,
  blocked_chip,
  count_line,
  mailbox_health,
  mark_safe_address,
  mark_safe_confirm_text,
  mark_safe_outcome,
  offers_mark_safe,
  page_loaded,
  page_view,
  pull_outcome,
  quarantine_chip,
  row_time,
  sender_matches,
  sender_sets_from_rules,
  verdict_badge,
  with_safe_address,
} from './inbox_logic';

const RULES = [
  { kind: 'blacklist', match_type: 'from_addr', pattern: 'Boss@Evil.example' },
  { kind: 'blacklist', match_type: 'from_domain', pattern: 'Phish.example' },
  { kind: 'blacklist', match_type: 'subject_contains', pattern: 'rechnung' },
  { kind: 'blacklist', match_type: 'from_name_contains', pattern: 'bank' },
  { kind: 'whitelist', match_type: 'from_addr', pattern: 'friend@mail.example' },
  { kind: 'whitelist', match_type: 'from_domain', pattern: 'trusted.example' },
  { kind: 'whitelist', match_type: 'from_addr' }, // no pattern
  { kind: 'greylist', match_type: 'from_addr', pattern: 'odd@x.example' },
  { kind: 'blacklist', match_type: 'from_domain', pattern: ' spaced.example' }, // not trimmed
  { kind: 'blacklist', match_type: 'from_domain', pattern: '' },
  null,
  'junk',
];

/** Rules as the inbox gets them: read from a rule list reply. */
const rules = (list: unknown[]) => read_list({ items: list }, read_rule).items;

describe('sender sets and the sender test', () => {
  const sets = sender_sets_from_rules(rules(RULES));

  it('fills the four sets from address and domain rules only, lower-cased', () => {
    expect([...sets.blocked.addresses]).toEqual(['boss@evil.example']);
    expect([...sets.blocked.domains].sort()).toEqual([' spaced.example', 'phish.example']);
    expect([...sets.safe.addresses]).toEqual(['friend@mail.example']);
    expect([...sets.safe.domains]).toEqual(['trusted.example']);
  });

  it.each([
    // address, blocked?, safe?
    ['boss@evil.example', true, false],
    ['BOSS@EVIL.EXAMPLE', true, false],
    ['other@evil.example', false, false], // address rule does not cover the domain
    ['anyone@phish.example', true, false],
    ['a@b@Phish.Example', true, false], // domain is after the last "@"
    ['anyone@sub.phish.example', false, false], // no sub-domain matching
    [' boss@evil.example', false, false], // not trimmed
    ['phish.example', false, false], // no "@": no domain test
    ['x@spaced.example', false, false],
    ['', false, false],
    ['friend@mail.example', false, true],
    ['someone@TRUSTED.example', false, true],
    ['rechnung@shop.example', false, false], // a "contains" rule hides nothing
    ['odd@x.example', false, false], // unknown kind ignored
    ['user@', false, false], // an empty pattern never fills the domain set
  ])('%j → blocked %s, safe %s', (addr, blocked, safe) => {
    expect(sender_matches(addr, sets.blocked)).toBe(blocked);
    expect(sender_matches(addr, sets.safe)).toBe(safe);
  });

  it('matches nothing for a missing address and survives a rule list that is no list', () => {
    expect(sender_matches(read_message({}).from_addr, sets.blocked)).toBe(false);
    expect(sender_matches(read_message({ from_addr: null }).from_addr, sets.blocked)).toBe(false);
    const none = sender_sets_from_rules(read_list({ items: { list: RULES } }, read_rule).items);
    expect(none.blocked.addresses.size + none.blocked.domains.size).toBe(0);
  });

  it('adds a marked-safe address without touching the old sets', () => {
    const next = with_safe_address(sets, 'new@x.example');
    expect(sender_matches('new@x.example', next.safe)).toBe(true);
    expect(sender_matches('new@x.example', sets.safe)).toBe(false);
    expect(next.blocked).toBe(sets.blocked);
  });
});

function msg(id: number, extra: Record<string, unknown> = {}) {
  return read_message({ id, from_addr: `u${id}@mail.example`, scan_verdict: 'clean', ...extra });
}

describe('visible items, count line and chips', () => {
  const blocked = sender_sets_from_rules(rules([{ kind: 'blacklist', match_type: 'from_domain', pattern: 'phish.example' }])).blocked;
  const page = [
    msg(1),
    msg(2, { quarantine_action_id: 7 }),
    msg(3, { from_addr: 'x@phish.example' }),
    msg(4, { from_addr: 'y@phish.example', quarantine_action_id: 9 }),
    msg(5, { quarantine_action_id: 0 }),
    msg(6, { quarantine_action_id: '' }),
    msg(7, { quarantine_action_id: null }),
  ];
  const account = read_account({ id: 3, label: '', host: 'imap.mail.example' });

  it.each([
    // showQ, showB, visible ids, count line
    [false, false, [1, 5, 6, 7], '4 Nachrichten · 2 in Quarantäne versteckt · 2 Mails von blockierten Absendern · imap.mail.example'],
    [true, false, [1, 2, 5, 6, 7], '5 Nachrichten · 2 Mails von blockierten Absendern · imap.mail.example'],
    [false, true, [1, 3, 5, 6, 7], '5 Nachrichten · 2 in Quarantäne versteckt · imap.mail.example'],
    [true, true, [1, 2, 3, 4, 5, 6, 7], '7 Nachrichten · imap.mail.example'],
  ])('show quarantined %s, show blocked %s', (showQ, showB, ids, line) => {
    const view = page_view(page, blocked, showQ, showB);
    expect(view.visible.map((m) => m.id)).toEqual(ids);
    expect(view.quarantinedCount).toBe(2);
    expect(view.blockedCount).toBe(2);
    const c = count_line(view, showQ, showB, account);
    expect(c.lead + c.subtle.join('')).toBe(line);
  });

  it.each([
    [[], 'keine Nachrichten'],
    [[msg(1)], '1 Nachricht'],
  ])('says how many are visible without an account piece when none is active', (items, line) => {
    const c = count_line(page_view(items, blocked, false, false), false, false, undefined);
    expect(c.lead).toBe(line);
    expect(c.subtle).toEqual([]);
  });

  it('names the label before the host, and a page of only hidden mail says so', () => {
    const only = [msg(2, { quarantine_action_id: 5 }), msg(3, { quarantine_action_id: 6 })];
    const view = page_view(only, blocked, false, false);
    const c = count_line(view, false, false, read_account({ id: 1, label: 'Privat', host: 'imap.x' }));
    expect(c.lead + c.subtle.join('')).toBe('keine Nachrichten · 2 in Quarantäne versteckt · Privat');
    expect(all_hidden_hint(view)).toBe(
      '2 in Quarantäne · klick oben rechts auf „…anzeigen", um sie einzublenden.',
    );
    expect(all_hidden_hint({ visible: [], quarantinedCount: 1, blockedCount: 3 })).toBe(
      '1 in Quarantäne · 3 Mails von blockierten Absendern · klick oben rechts auf „…anzeigen", um sie einzublenden.',
    );
  });

  it.each([
    [false, '3 Quarantäne-Mails aktuell versteckt — Klick zum Einblenden', '3 Mails blockierter Absender aktuell versteckt — Klick zum Einblenden'],
    [true, '3 Quarantäne-Mails aktuell sichtbar — Klick zum Ausblenden', '3 Mails blockierter Absender aktuell sichtbar — Klick zum Ausblenden'],
  ])('chips while on=%s', (on, qTitle, bTitle) => {
    expect(quarantine_chip(3, on)).toEqual({ label: '🛡 Quar. (3)', title: qTitle });
    expect(blocked_chip(3, on)).toEqual({ label: '⛔ Blockiert (3)', title: bTitle });
  });
});

describe('the row name a screen reader says', () => {
  const mail = (m: Record<string, unknown>) => read_message({ id: 1, from_name: 'Sparkasse Kundenservice', from_addr: 'k@spk.example', subject: 'Ihr Konto wurde vorübergehend gesperrt', scan_verdict: 'dangerous', scan_score: 100, ...m });
  it.each<[string, Record<string, unknown>, Parameters<typeof message_row_name>[1], string]>([
    ['what a sighted user reads', {}, {}, 'Sparkasse Kundenservice: Ihr Konto wurde vorübergehend gesperrt — gefährlich, Score 100'],
    ['no score for a clean mail at 0', { scan_verdict: 'clean', scan_score: 0 }, {}, 'Sparkasse Kundenservice: Ihr Konto wurde vorübergehend gesperrt — sauber'],
    ['empty sender and subject', { from_name: '', from_addr: '', subject: '' }, {}, 'Unbekannter Absender: (kein Betreff) — gefährlich, Score 100'],
    ['the marks the row shows', {}, { safe: true, quarantined: true }, 'Sparkasse Kundenservice: Ihr Konto wurde vorübergehend gesperrt — gefährlich, Score 100, Absender sicher, in Quarantäne'],
  ])('%s', (_n, m, marks, name) => {
    expect(message_row_name(mail(m), marks)).toBe(name);
  });
});

describe('account tabs', () => {
  it.each([
    [{ id: 4, label: 'Arbeit', host: 'imap.a', status: 'active' }, 'Arbeit', '', 'imap.a'],
    [{ id: 4, label: null, host: 'imap.a', status: 'paused' }, 'imap.a', '(pausiert)', 'imap.a'],
    [{ id: 4, label: '', host: '', status: 'error' }, 'Konto #4', '(Fehler)', ''],
    [{ id: 4 }, 'Konto #4', '', ''],
  ])('%j', (a, name, status, title) => {
    expect(account_tab(read_account(a))).toEqual({ name, status, title });
  });
});

describe('mailbox health', () => {
  it.each([
    [{ id: 1, label: 'Privat', status: 'active', last_test_ok: 1, last_test_detail: 'Verbindung ok.' }, null],
    [{ id: 1, label: 'Privat', status: 'active', last_test_ok: null }, null],
    [{ id: 1, label: 'Privat', status: 'paused', last_test_ok: 1 }, null],
    [
      { id: 1, label: 'Privat', status: 'active', last_test_ok: 0, last_test_detail: ' Anmeldung abgelehnt (535) ' },
      { text: 'Letzter Verbindungstest von „Privat" fehlgeschlagen', detail: 'Anmeldung abgelehnt (535)' },
    ],
    [
      { id: 2, host: 'imap.work.example', status: 'error', last_test_ok: 0, last_test_detail: 'Server nicht erreichbar' },
      { text: 'Postfach „imap.work.example" meldet einen Fehler', detail: 'Server nicht erreichbar' },
    ],
    [{ id: 3, status: 'error' }, { text: 'Postfach „Konto #3" meldet einen Fehler', detail: '' }],
  ])('%j', (a, expected) => {
    expect(mailbox_health(read_account(a))).toEqual(expected);
  });

  it('no mailbox, no warning', () => {
    expect(mailbox_health(undefined)).toBeNull();
  });
});

describe('rows', () => {
  it.each([
    [{ scan_verdict: null, scan_score: 50 }, 'neutral', 'ungeprüft', null],
    [{ scan_verdict: '', scan_score: 50 }, 'neutral', 'ungeprüft', null],
    [{ scan_verdict: 'clean', scan_score: 0 }, 'clean', 'sauber', null],
    [{ scan_verdict: 'suspicious', scan_score: 35 }, 'suspicious', 'verdächtig', '· 35'],
    [{ scan_verdict: 'dangerous', scan_score: 92 }, 'dangerous', 'gefährlich', '· 92'],
    [{ scan_verdict: 'dangerous', scan_score: '92' }, 'dangerous', 'gefährlich', null],
    [{ scan_verdict: 'spam', scan_score: 12 }, 'neutral', 'spam', '· 12'],
    [{ scan_verdict: 'toString' }, 'neutral', 'toString', null],
  ])('verdict badge of %j', (m, tone, text, score) => {
    expect(verdict_badge(read_message(m))).toEqual({ tone, text, score });
  });

  it('takes the age from the first set time field', () => {
    expect(row_time(read_message({ received_at: 10, date_hdr: 20, fetched_at: 30 }))).toBe(10);
    expect(row_time(read_message({ received_at: null, date_hdr: '', fetched_at: '2025-03-14T09:05:00Z' }))).toBe(
      '2025-03-14T09:05:00Z',
    );
    expect(row_time(read_message({}))).toBeNull();
  });

  it.each([
    ['dangerous', 'a@x.example', true],
    ['suspicious', 'a@x.example', true],
    ['clean', 'a@x.example', false],
    ['', 'a@x.example', false],
    ['dangerous', '', false],
    ['dangerous', null, false],
    ['dangerous', 'Friend@Safe.example', false], // already safe
  ])('mark-as-safe offered for %s from %j: %s', (v, from, offered) => {
    const safe = sender_sets_from_rules(rules([{ kind: 'whitelist', match_type: 'from_addr', pattern: 'friend@safe.example' }])).safe;
    expect(offers_mark_safe(read_message({ id: 1, scan_verdict: v, from_addr: from }), safe)).toBe(offered);
  });

  it('makes the rule for the trimmed, lower-cased address and asks in two paragraphs', () => {
    expect(mark_safe_address(read_message({ from_addr: '  Bob@Shop.Example ' }))).toBe('bob@shop.example');
    expect(mark_safe_address(read_message({ from_addr: '   ' }))).toBe('');
    expect(mark_safe_confirm_text('bob@shop.example').split('\n\n')).toEqual([
      'bob@shop.example als sicher eintragen?',
      'Künftige Mails dieses Absenders werden nicht mehr als gefährlich/verdächtig markiert. Bereits vorhandene Mails bleiben unverändert.',
    ]);
  });
});

describe('answers', () => {
  it.each([
    [{ status: 200, body: { ok: true, fetched: 0, scanned: 0, duplicates: 1 } }, true, 'Abgeholt: +0 neu · 1 Duplikat'],
    [{ status: 200, body: { ok: true, fetched: 3, scanned: 3, duplicates: 0 } }, true, 'Abgeholt: +3 neu · 0 Duplikate · 3 gescannt'],
    [{ status: 200, body: { ok: true } }, true, 'Abgeholt: +0 neu · 0 Duplikate'],
    [{ status: 200, body: { ok: true, fetched: 2, duplicates: 2 } }, true, 'Abgeholt: +2 neu · 2 Duplikate · 0 gescannt'],
    [{ status: 200, body: { ok: false, error: 'connect_failed' } }, false, 'Abholen fehlgeschlagen: connect_failed'],
    [{ status: 201, body: { ok: true, fetched: 1 } }, false, 'Abholen fehlgeschlagen: HTTP 201'],
    [{ status: 502, body: '<html>Bad Gateway</html>' }, false, 'Abholen fehlgeschlagen: HTTP 502'],
  ])('pull %j', (a, ok, text) => {
    expect(pull_outcome(a)).toEqual({ ok, text });
  });

  it.each([
    [{ status: 201, body: { ok: true } }, true, 'bob@x.example: als sicher eingetragen — künftige Mails werden nicht mehr markiert.'],
    [{ status: 200, body: { ok: true } }, true, 'bob@x.example: als sicher eingetragen — künftige Mails werden nicht mehr markiert.'],
    [{ status: 402, body: { ok: false, error: 'something_else' } }, false, 'Regel-Limit erreicht — im aktuellen Plan können keine weiteren Regeln angelegt werden.'],
    [{ status: 400, body: { ok: false, error: 'empty_pattern' } }, false, 'Regel-Anlage fehlgeschlagen: empty_pattern'],
    [{ status: 200, body: { ok: false } }, false, 'Regel-Anlage fehlgeschlagen: HTTP 200'],
    [{ status: 500, body: 'oops' }, false, 'Regel-Anlage fehlgeschlagen: HTTP 500'],
  ])('mark as safe %j', (a, ok, text) => {
    expect(mark_safe_outcome(a, 'bob@x.example')).toEqual({ ok, text });
  });

  it('a page load reads the list leniently but only trusts a successful rule list', () => {
    const ok_rules = { status: 200, body: { ok: true, items: [{ kind: 'blacklist', match_type: 'from_addr', pattern: 'b@x.example' }] } };
    const shown = { messages: [msg(9)], senders: sender_sets_from_rules(rules([{ kind: 'blacklist', match_type: 'from_addr', pattern: 'old@x.example' }])) };
    const apply = (messages: { status: number; body: unknown }, rule_reply: { status: number; body: unknown }) => {
      const loaded = page_loaded(messages, rule_reply);
      const data = typeof loaded.data === 'function' ? loaded.data(shown) : loaded.data;
      return { ids: data?.messages.map((m) => m.id), blocked: [...(data?.senders.blocked.addresses ?? [])], error: loaded.error };
    };
    expect(apply({ status: 200, body: { items: [{ id: 1 }] } }, ok_rules)).toEqual({ ids: [1], blocked: ['b@x.example'], error: undefined });
    expect(apply({ status: 200, body: 'not json' }, ok_rules).ids).toEqual([]);
    expect(apply({ status: 200, body: { total: 3 } }, ok_rules).ids).toEqual([]);
    // A failed message list keeps the shown page and names the status.
    expect(apply({ status: 502, body: '<html>' }, ok_rules)).toEqual({ ids: [9], blocked: ['b@x.example'], error: 'Serverfehler (HTTP 502)' });
    // A rule list without ok, or with an error status, leaves the sender sets as they were.
    expect(apply({ status: 200, body: { items: [] } }, { status: 200, body: { items: [] } }).blocked).toEqual(['old@x.example']);
    expect(apply({ status: 200, body: { items: [] } }, { status: 500, body: { ok: true, items: [] } }).blocked).toEqual(['old@x.example']);
  });
});
