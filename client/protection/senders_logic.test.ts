import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { list_senders } from '../core/api';
import { read_sender } from '../core/records';
import type { ServiceResponse } from '../core/records';
import { install_fake_host, script_fetch, uninstall_fake_host } from '../core/testing';
import { configure_transport } from '../core/transport';
import {
  allow_outcome,
  allow_question,
  block_question,
  count_head,
  lift_outcome,
  lift_question,
  list_key,
  NO_FILTER,
  purge_outcome,
  purge_sentence,
  purge_title,
  rule_buttons,
  sender_badges,
  sender_block_outcome,
  sender_facts,
  sender_query,
  senders_loaded,
  shows_busy,
  subject_line,
  verdict_choice,
  VERDICT_CHOICES,
} from './senders_logic';
import type { SenderFilter } from './senders_logic';

const sender = (o: object = {}) => read_sender({ from_addr: 'Promo@Shop.example', msg_count: 3, ...o });
const res = (status: number, body: unknown): ServiceResponse => ({ status, body });
const A = 'Promo@Shop.example';

describe('the list query', () => {
  beforeEach(() => void install_fake_host());
  afterEach(() => {
    uninstall_fake_host();
    configure_transport({ fetch: null, baseUrl: null });
  });

  it.each<[number | null, Partial<SenderFilter>, string]>([
    [7, {}, 'account_id=7&page=1&per_page=100'],
    [null, {}, 'account_id=0&page=1&per_page=100'],
    [7, { verdict: 'dangerous' }, 'account_id=7&page=1&per_page=100&verdict=dangerous'],
    [7, { verdict: 'risky' }, 'account_id=7&page=1&per_page=100&verdict=risky'],
    [7, { newsletters_only: true }, 'account_id=7&page=1&per_page=100&unsub_only=1'],
    [7, { search: ' Zalando  ' }, 'account_id=7&page=1&per_page=100&q=+Zalando++'], // as typed
    [7, { search: ' ' }, 'account_id=7&page=1&per_page=100&q=+'],
    [1, { verdict: 'unscanned', newsletters_only: true, search: 'a&b=ü' }, 'account_id=1&page=1&per_page=100&verdict=unscanned&unsub_only=1&q=a%26b%3D%C3%BC'],
  ])('mailbox %s, filter %j', async (account, filter, query) => {
    const { sent } = script_fetch(() => ({ status: 200, body: { items: [], total: 0 } }));
    await list_senders(sender_query(account, { ...NO_FILTER, ...filter }));
    expect(sent[0]!.url).toBe(`https://svc.test/wp-json/solvane-kivora/v1/inbox/senders?${query}`);
  });

  it('offers the verdicts in order and keys every part of the filter', () => {
    expect(VERDICT_CHOICES.map((c) => [c.value, c.text])).toEqual([
      ['', 'Alle Verdicts'],
      ['clean', 'nur sauber'],
      ['suspicious', 'nur verdächtig'],
      ['dangerous', 'nur gefährlich'],
      ['risky', 'verdächtig + gefährlich'],
      ['unscanned', 'ungeprüft'],
    ]);
    expect(verdict_choice('risky')).toBe('risky');
    expect(verdict_choice('bogus')).toBe('');
    const keys = new Set([
      list_key(1, NO_FILTER),
      list_key(2, NO_FILTER),
      list_key(1, { ...NO_FILTER, search: 'a' }),
      list_key(1, { ...NO_FILTER, search: 'a ' }),
      list_key(1, { ...NO_FILTER, verdict: 'clean' }),
      list_key(1, { ...NO_FILTER, newsletters_only: true }),
    ]);
    expect(keys.size).toBe(6);
  });
});

describe('the list and its head', () => {
  it('reads the page or reports the server error', () => {
    expect(senders_loaded(res(500, { ok: false }))).toEqual({ error: 'Serverfehler (HTTP 500)' });
    expect(senders_loaded(res(200, {}))).toEqual({ data: { items: [], total: 0 } });
    const page = senders_loaded(res(200, { items: [{ from_addr: 'A@x.example' }], total: 1 })).data as { items: unknown[] };
    expect(page.items).toEqual([read_sender({ from_addr: 'A@x.example' })]);
  });

  const rows = (n: number) => Array.from({ length: n }, (_, i) => sender({ from_addr: `s${i}@x.example` }));
  it.each([
    [0, 0, 'keine'],
    [1, 1, '1 Absender'],
    [3, 3, '3 Absender'],
    [100, 250, '100 von 250 Absender'],
    [2, 0, 'keine'], // the service's total decides
  ])('%i rows of %i', (n, total, text) => {
    expect(count_head({ items: rows(n), total })).toBe(text);
  });
});

describe('a row', () => {
  it.each([
    [{}, []],
    [{ has_unsub: true }, [['Newsletter', 'neutral']]],
    [{ sender_blocked: true, has_unsub: true }, [['blockiert', 'dangerous']]],
    [{ sender_whitelisted: true }, [['erlaubt', 'clean']]],
    [{ sender_unsubscribed: true, has_unsub: true }, [['abgemeldet', 'clean']]],
    [{ sender_blocked: true, sender_whitelisted: true, has_unsub: true }, [['blockiert', 'dangerous'], ['erlaubt', 'clean']]],
  ])('badges of %j', (o, badges) => {
    expect(sender_badges(sender(o)).map((b) => [b.text, b.tone])).toEqual(badges);
  });

  const at = Math.floor(new Date(2025, 2, 14, 9).getTime() / 1000);
  it.each([
    [{ msg_count: 1 }, [['1 Mail']]],
    [{ msg_count: 5, dangerous_count: 2, suspicious_count: 1, pending_count: 1, latest_at: at }, [['5 Mails'], ['· 2 gefährlich', 'err'], ['· 1 verdächtig', 'warn'], ['· 1 ungeprüft'], ['· zuletzt: 14.03.25']]],
    [{ msg_count: 2, suspicious_count: 2, latest_at: 'neulich' }, [['2 Mails'], ['· 2 verdächtig', 'warn'], ['· zuletzt: neulich']]],
  ])('facts of %j', (o, facts) => {
    expect(sender_facts(sender(o)).map((f) => (f.tone ? [f.text, f.tone] : [f.text]))).toEqual(facts);
  });

  it('quotes the latest subject', () => {
    expect(subject_line(sender({ latest_subject: 'Sale!' }))).toBe('„Sale!"');
    expect(subject_line(sender())).toBeNull();
  });

  const look = (o: object) => rule_buttons(sender(o)).map((b) => [b.label, b.does, b.blocked_by_other, b.title]);
  it.each([
    [
      'neither',
      {},
      [
        ['Blocken', 'block', false, 'Sender zur Blacklist hinzufügen'],
        ['Erlauben', 'allow', false, 'Sender in Whitelist aufnehmen'],
      ],
    ],
    [
      'blocked',
      { sender_blocked: true },
      [
        ['↺ Rückgängig', 'lift', false, 'Blockierung aufheben (Blacklist-Regel löschen)'],
        ['Erlauben', 'allow', true, 'Erst „Blocken" aufheben, dann erlauben'],
      ],
    ],
    [
      'allowed',
      { sender_whitelisted: true },
      [
        ['Blocken', 'block', true, 'Erst „Erlauben" aufheben, dann blockieren'],
        ['↺ Rückgängig', 'lift', false, 'Freigabe aufheben (Whitelist-Regel löschen)'],
      ],
    ],
    [
      'both',
      { sender_blocked: true, sender_whitelisted: true },
      [
        ['↺ Rückgängig', 'lift', false, 'Blockierung aufheben (Blacklist-Regel löschen)'],
        ['↺ Rückgängig', 'lift', false, 'Freigabe aufheben (Whitelist-Regel löschen)'],
      ],
    ],
  ])('buttons when %s', (_, o, buttons) => {
    expect(look(o)).toEqual(buttons);
  });

  it('shows the busy form on the running action, on every lift during an undo', () => {
    expect(shows_busy('lift', 'undo')).toBe(true);
    expect(shows_busy('block', 'undo')).toBe(false);
    expect(shows_busy('block', 'block')).toBe(true);
    expect(shows_busy('allow', 'block')).toBe(false);
    expect(shows_busy('purge', 'purge')).toBe(true);
    expect(shows_busy('lift', null)).toBe(false);
  });
});

describe('questions', () => {
  it('asks with the address and the count in the right number', () => {
    expect(block_question(sender({ msg_count: 1 }))).toBe(
      `Absender ${A} blockieren?\n\nBlacklist-Regel wird angelegt. Künftige Mails werden als gefährlich eingestuft und (bei aktivierter Auto-Quarantäne) direkt aussortiert.\n\nDie bereits vorhandene Mail bleibt unverändert.`,
    );
    expect(block_question(sender({ msg_count: 4 }))).toMatch(/Bereits vorhandene 4 Mails bleiben unverändert\.$/);
    expect(allow_question(sender())).toBe(
      `Absender ${A} als sicher einstufen?\n\nWhitelist-Regel wird angelegt. Künftige Mails werden vom Scanner nicht mehr als gefährlich markiert; Bestehendes bleibt unverändert.`,
    );
    expect(lift_question(sender(), 'block')).toBe(
      `Blockierung für ${A} aufheben?\n\nDie entsprechende Regel wird gelöscht. Bereits verarbeitete Mails bleiben unverändert.`,
    );
    expect(lift_question(sender(), 'allow')).toMatch(/^Freigabe für /);
  });

  it.each([
    ['one', { msg_count: 1, purge_total: 1 }, '1 Mail vernichten?', `Alle 1 Mail von ${A} werden per IMAP EXPUNGE endgültig entfernt — kein Papierkorb, kein Undo.`],
    // The row counts the listed mailbox; the purge goes over every mailbox.
    ['one more elsewhere', { msg_count: 3, purge_total: 4, purge_elsewhere: 1 }, '4 Mails vernichten?', `Alle 4 Mails von ${A} (davon 1 in einem anderen Postfach) werden per IMAP EXPUNGE endgültig entfernt — kein Papierkorb, kein Undo.`],
    ['several elsewhere', { msg_count: 1, purge_total: 7, purge_elsewhere: 6 }, '7 Mails vernichten?', `Alle 7 Mails von ${A} (davon 6 in anderen Postfächern) werden per IMAP EXPUNGE endgültig entfernt — kein Papierkorb, kein Undo.`],
    ['a service that does not say', { msg_count: 3 }, 'Alle Mails vernichten?', `Alle Mails von ${A} in allen Postfächern werden per IMAP EXPUNGE endgültig entfernt — kein Papierkorb, kein Undo.`],
  ])('the purge dialog names what the service destroys: %s', (_, o, title, sentence) => {
    expect(purge_title(sender(o))).toBe(title);
    const s = purge_sentence(sender(o));
    expect(s.before + A + s.middle + s.strong + s.after).toBe(sentence);
  });
});

describe('answers', () => {
  it.each([
    ['block new', sender_block_outcome(res(200, { ok: true, existed: false }), A), true, `${A}: blockiert.`],
    ['block existed', sender_block_outcome(res(200, { ok: true, existed: true }), A), true, `${A}: Regel existierte bereits.`],
    ['block refused', sender_block_outcome(res(400, { ok: false, error: 'invalid_from_addr' }), A), false, 'Blockieren fehlgeschlagen: invalid_from_addr'],
    ['allow 201', allow_outcome(res(201, { ok: true, item: {} }), A), true, `${A}: erlaubt.`],
    ['allow 200', allow_outcome(res(200, { ok: true }), A), true, `${A}: erlaubt.`],
    [
      'allow over the limit',
      allow_outcome(res(402, { ok: false, error: 'plan_limit_reached', used: 10, limit: 10 }), A),
      false,
      'Free-Plan-Limit erreicht: 10 von 10 Regeln in Nutzung. Upgrade im „Konto"-Tab.',
    ],
    ['allow refused', allow_outcome(res(400, { ok: false, error: 'empty_pattern' }), A), false, 'Erlauben fehlgeschlagen: empty_pattern'],
    ['allow 402 otherwise', allow_outcome(res(402, { ok: false }), A), false, 'Erlauben fehlgeschlagen: HTTP 402'],
    ['lift block', lift_outcome(res(200, { ok: true }), A, 'block'), true, `${A}: Blockierung aufgehoben.`],
    ['lift allowance', lift_outcome(res(200, { ok: true }), A, 'allow'), true, `${A}: Freigabe aufgehoben.`],
    ['lift gone', lift_outcome(res(404, { ok: false, error: 'not_found' }), A, 'block'), true, `${A}: Regel war bereits entfernt.`],
    ['lift refused', lift_outcome(res(500, ''), A, 'allow'), false, 'Aufheben fehlgeschlagen: HTTP 500'],
    ['purge deleted', purge_outcome(res(200, { ok: true, deleted: 5 }), A), true, `${A}: 5 gelöscht.`],
    ['purge moved first', purge_outcome(res(200, { ok: true, moved: 2, deleted: 9 }), A), true, `${A}: 2 gelöscht.`],
    ['purge all counts', purge_outcome(res(200, { ok: true, deleted: 3, skipped: 1, failed: 2 }), A), true, `${A}: 3 gelöscht, 1 übersprungen, 2 fehlgeschlagen.`],
    ['purge nothing', purge_outcome(res(200, { ok: true, deleted: 0 }), A), true, `${A}: erledigt.`],
    ['purge refused', purge_outcome(res(200, { ok: false, error: 'connect_failed' }), A), false, 'Purge fehlgeschlagen: connect_failed'],
  ])('%s', (_, outcome, ok, text) => {
    expect(outcome).toEqual({ ok, text });
  });
});
