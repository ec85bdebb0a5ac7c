import { describe, expect, it } from 'vitest';
import { read_subscription } from '../core/records';
import type { ServiceResponse } from '../core/records';
import {
  asks_before_unsubscribe,
  block_question,
  count_head,
  danger_warning,
  dead_link_declined,
  dead_link_question,
  facts_line,
  facts_of,
  first_button,
  newsletter_block_outcome,
  newsletters_loaded,
  purge_outcome,
  purge_question,
  sender_facts_loaded,
  unsub_badge,
  unsubscribe_result,
} from './newsletters_logic';
import type { NewsletterSenders } from './newsletters_logic';

const sub = (o: object = {}) => read_subscription({ from_addr: 'news@shop.example', from_name: 'Shop', msg_count: 3, ...o });
const lu = (api_status: unknown, manual_url: unknown = null) => sub({ last_unsub: { api_status, manual_url } });
const res = (status: number, body: unknown): ServiceResponse => ({ status, body });
const A = 'news@shop.example';

describe('a row', () => {
  it.each([
    ['unsubscribed', 'abgemeldet', 'clean'],
    ['needs_manual', 'Aktion nötig', 'suspicious'],
    ['blocked', 'blockiert', 'dangerous'],
    ['failed', 'fehlgeschlagen', 'dangerous'],
    ['unknown', 'ungeprüft', 'neutral'],
    ['smtp_not_configured', 'SMTP fehlt', 'dangerous'],
    ['pending_review', 'pending_review', 'neutral'],
    ['toString', 'toString', 'neutral'], // not an inherited member of the table
  ])('api_status %s gives the badge %s (%s)', (status, text, tone) => {
    expect(unsub_badge(lu(status))).toEqual({ text, tone });
  });

  it('shows no badge without an attempt or without a status', () => {
    expect(unsub_badge(sub())).toBeNull();
    expect(unsub_badge(sub({ last_unsub: null }))).toBeNull();
    expect(unsub_badge(lu(''))).toBeNull();
    expect(unsub_badge(lu(undefined))).toBeNull();
  });

  it.each([
    [lu('unsubscribed'), 'done'],
    [lu('needs_manual', 'https://shop.example/abmelden'), 'page'],
    [lu('needs_manual'), 'unsubscribe'], // no page to open
    [lu('needs_manual', ''), 'unsubscribe'],
    [lu('failed', 'https://shop.example/abmelden'), 'unsubscribe'],
    [sub(), 'unsubscribe'],
  ])('first button %#: %s', (s, expected) => {
    expect(first_button(s)).toBe(expected);
  });

  const at = (y: number, m: number, d: number) => Math.floor(new Date(y, m - 1, d, 12).getTime() / 1000);
  it.each([
    [{ msg_count: 1 }, '1 Mail'],
    [{ msg_count: 0 }, '0 Mails'],
    [{ msg_count: 12, latest_at: at(2025, 3, 14) }, '12 Mails · letzte: 14.03.25'],
    [{ msg_count: 2, latest_at: '2025-01-05T10:00:00' }, '2 Mails · letzte: 05.01.25'],
    [{ msg_count: 2, latest_at: 'gestern' }, '2 Mails · letzte: gestern'], // no valid time: as it comes
    [{ msg_count: 2, latest_at: '' }, '2 Mails'],
    [{ msg_count: undefined }, '0 Mails'],
  ])('facts line %#', (o, text) => {
    expect(facts_line(sub(o))).toBe(text);
  });

  it('counts the head', () => {
    expect(count_head([])).toBe('keine');
    expect(count_head([sub()])).toBe('1 Absender');
    expect(count_head([sub(), sub()])).toBe('2 Absender');
  });
});

describe('unsubscribe answers', () => {
  const LIMIT =
    'Free-Plan-Limit erreicht: 5 von 5 Abmeldungen in diesem Monat verbraucht. Upgrade auf Solo/Plus/Pro (unbegrenzt) im „Konto"-Tab.';
  it.each([
    [res(402, { ok: false, error: 'plan_limit_reached', used: 5, limit: 5 }), { ok: false, text: LIMIT }],
    [res(402, { ok: false, error: 'quota_exceeded' }), { ok: false, text: 'Abmelden fehlgeschlagen (quota_exceeded).' }],
    [res(402, { ok: false }), { ok: false, text: 'Abmelden fehlgeschlagen (HTTP 402).' }],
    [res(200, { ok: true, already: true }), { ok: true, text: `${A}: bereits abgemeldet.` }],
    [res(422, { ok: false, already: true }), { ok: true, text: `${A}: bereits abgemeldet.` }],
    [res(200, { ok: true }), { ok: true, text: `${A}: abgemeldet.` }],
    [res(201, { ok: true }), { ok: false, text: 'Abmelden fehlgeschlagen (HTTP 201).' }],
    [res(422, { ok: false, error: 'smtp_not_configured' }), { ok: false, text: 'SMTP im Server nicht konfiguriert — Mailto-Unsub nicht möglich.' }],
    [res(429, { ok: false, error: 'rate_limited' }), { ok: false, text: 'Zu viele Versuche. Bitte gleich nochmal.' }],
    [res(422, { ok: false, reason: 'rate_limited' }), { ok: false, text: 'Zu viele Versuche. Bitte gleich nochmal.' }],
    // The block is offered only for the reason; the same word as an error is a plain error.
    [res(422, { ok: false, error: 'endpoints_dead' }), { ok: false, text: 'Abmelde-URLs des Anbieters sind nicht erreichbar.' }],
    [res(422, { ok: false, error: 'no_unsub_header' }), { ok: false, text: 'Keine List-Unsubscribe-Angabe in dieser Nachricht.' }],
    [res(404, { ok: false, error: 'not_found', reason: 'x' }), { ok: false, text: 'Abmelden fehlgeschlagen (not_found).' }],
    [res(500, { ok: false, error: '' }), { ok: false, text: 'Abmelden fehlgeschlagen (HTTP 500).' }],
    [res(502, '<html>Bad Gateway</html>'), { ok: false, text: 'Abmelden fehlgeschlagen (HTTP 502).' }],
    // A page is asked for but none given: nothing to open, so it is a failure.
    [res(200, { ok: false, needs_manual: true }), { ok: false, text: 'Abmelden fehlgeschlagen (HTTP 200).' }],
  ])('answer %# shows its text', (r, outcome) => {
    expect(unsubscribe_result(r, A)).toEqual({ does: 'show', outcome });
  });

  it('opens the page from manual_url, else from inside api', () => {
    const opened = { ok: true, text: `${A}: Abmelde-Seite im Browser geöffnet — dort noch bestätigen.` };
    expect(unsubscribe_result(res(200, { ok: false, needs_manual: true, manual_url: 'https://a.example/x', api: { manual_url: 'https://b.example/y' } }), A)).toEqual({
      does: 'open',
      url: 'https://a.example/x',
      outcome: opened,
    });
    expect(unsubscribe_result(res(200, { needs_manual: true, api: { status: 'needs_manual', manual_url: 'https://b.example/y' } }), A)).toEqual({
      does: 'open',
      url: 'https://b.example/y',
      outcome: opened,
    });
  });

  it.each(['javascript:alert(1)', 'data:text/html,x', 'file:///etc/passwd'])('refuses to open %s and says why, not that it opened', (url) => {
    expect(unsubscribe_result(res(200, { needs_manual: true, manual_url: url }), A)).toEqual({
      does: 'show',
      outcome: { ok: false, text: `${A}: Die Abmelde-Seite konnte nicht geöffnet werden — ihre Adresse ist unsicher.` },
    });
  });

  it('offers the block for a dead link, and says so when declined', () => {
    expect(unsubscribe_result(res(422, { ok: false, reason: 'endpoints_dead' }), A)).toEqual({ does: 'offer_block' });
    expect(dead_link_question(A)).toBe(
      `Absender ${A} lässt sich nicht mehr regulär abmelden — die Abmelde-URL ist tot.\n\nDirekt blockieren? Es wird eine Blacklist-Regel angelegt; bestehende Mails bleiben.`,
    );
    expect(dead_link_declined(A)).toEqual({ ok: true, text: `${A}: Abmelden nicht möglich (endpoints_dead).` });
  });

  it('reads the limit numbers as they come', () => {
    const r = unsubscribe_result(res(402, { error: 'plan_limit_reached', used: '7' }), A);
    expect(r).toMatchObject({ outcome: { text: expect.stringContaining('7 von ? Abmeldungen') } });
  });
});

describe('deleting all newsletter mails', () => {
  it.each([
    [res(200, { moved: 12, skipped: 0, failed: 0, rule_id: 44 }), { ok: true, text: `${A}: 12 verschoben · Auto-Regel aktiv` }],
    [res(200, { moved: 3, skipped: 1, failed: 2 }), { ok: true, text: `${A}: 3 verschoben, 1 übersprungen, 2 fehlgeschlagen` }],
    [res(200, { moved: 0, skipped: 0, failed: 0 }), { ok: true, text: `${A}: keine Änderung` }],
    [res(200, { moved: 0, rule_id: 3 }), { ok: true, text: `${A}: keine Änderung · Auto-Regel aktiv` }],
    [res(200, { skipped: 4, rule_id: null }), { ok: true, text: `${A}: 4 übersprungen` }],
    // Failures: an error with the service's code instead of claiming "keine Änderung".
    [res(500, { ok: false, error: 'expunge_failed' }), { ok: false, text: 'Löschen fehlgeschlagen: expunge_failed' }],
    [res(409, { ok: false, error: 'account_gone', moved: 0 }), { ok: false, text: 'Löschen fehlgeschlagen: account_gone' }],
    [res(200, { ok: false, error: 'connect_failed' }), { ok: false, text: 'Löschen fehlgeschlagen: connect_failed' }],
    [res(200, {}), { ok: false, text: 'Löschen fehlgeschlagen: HTTP 200' }],
    [res(404, 'not found'), { ok: false, text: 'Löschen fehlgeschlagen: HTTP 404' }],
  ])('answer %#', (r, outcome) => {
    expect(purge_outcome(r, A)).toEqual(outcome);
  });

  it.each([
    ['one, in this mailbox', { msg_count: 1, purge_total: 1 }, `1 Newsletter-Mail von ${A} in den Papierkorb verschieben und künftige Mails dieses Absenders automatisch aussortieren?\n\nMails bleiben im IMAP-Papierkorb wiederherstellbar.`],
    // The row counts the listed mailbox; the service moves the sender's mail in every mailbox.
    ['more in other mailboxes than listed', { msg_count: 3, purge_total: 4, purge_elsewhere: 1 }, `4 Newsletter-Mails von ${A} in den Papierkorb verschieben und künftige Mails dieses Absenders automatisch aussortieren?\n\nDavon liegt 1 in einem anderen Postfach.\n\nMails bleiben im IMAP-Papierkorb wiederherstellbar.`],
    ['several elsewhere', { msg_count: 1, purge_total: 5, purge_elsewhere: 4 }, /^5 Newsletter-Mails .*\n\nDavon liegen 4 in anderen Postfächern\.\n\n/s],
    // Without the service's count the question names no number rather than a smaller one.
    ['a service that does not say', { msg_count: 3 }, new RegExp(`^Alle Newsletter-Mails von ${A} in allen Postfächern in den Papierkorb`)],
  ])('asks with what the service moves: %s', (_, o, question) => {
    if (typeof question === 'string') expect(purge_question(sub(o))).toBe(question);
    else expect(purge_question(sub(o))).toMatch(question);
  });
});

describe('blocking', () => {
  it('asks in three paragraphs', () => {
    expect(block_question(A)).toBe(
      `Absender ${A} blockieren?\n\nKivora legt eine Blacklist-Regel an. Künftige Mails dieses Absenders werden als gefährlich eingestuft und (bei aktivierter Auto-Quarantäne) direkt aussortiert.\n\nBereits vorhandene Mails bleiben unverändert.`,
    );
  });

  it.each([
    [res(200, { ok: true, existed: false }), { ok: true, text: `${A}: blockiert (Regel angelegt).` }],
    [res(200, { ok: true, existed: true }), { ok: true, text: `${A}: Regel existiert bereits.` }],
    [res(402, { ok: false, error: 'plan_limit_reached', used: 10, limit: 10 }), { ok: false, text: 'Blockieren fehlgeschlagen: plan_limit_reached' }],
    [res(201, { ok: true }), { ok: false, text: 'Blockieren fehlgeschlagen: HTTP 201' }],
    [res(500, ''), { ok: false, text: 'Blockieren fehlgeschlagen: HTTP 500' }],
  ])('answer %#', (r, outcome) => {
    expect(newsletter_block_outcome(r, A)).toEqual(outcome);
  });
});

describe('the sender facts beside the list', () => {
  const senders = res(200, {
    items: [
      { from_addr: 'Promo@Praemien.example', from_addr_lc: 'promo@praemien.example', dangerous_count: 2 },
      { from_addr: 'clean@shop.example', dangerous_count: 0, sender_blocked: true },
    ],
    total: 2,
  });
  const known = sender_facts_loaded(senders).data as NewsletterSenders;
  const partial: NewsletterSenders = { ...known, complete: false };

  it('reads each newsletter sender by address without regard to case; a missing one is clean only in a whole list', () => {
    expect(facts_of(sub({ from_addr: ' PROMO@praemien.example' }), known)).toEqual({ dangerous: 2, blocked: false });
    expect(facts_of(sub({ from_addr: 'clean@shop.example' }), known)).toEqual({ dangerous: 0, blocked: true });
    expect(facts_of(sub({ from_addr: 'other@x.example' }), known)).toEqual({ dangerous: 0, blocked: false });
    expect(facts_of(sub({ from_addr: 'other@x.example' }), partial)).toBeNull();
    expect(facts_of(sub(), null)).toBeNull();
    expect(sender_facts_loaded(res(500, { error: 'x' }))).toEqual({ error: 'Serverfehler (HTTP 500)' });
  });

  it.each([
    // first button, danger known?, asks?
    ['Abmelden, dangerous', sub(), 2, true],
    ['Abmelde-Seite, dangerous', lu('needs_manual', 'https://x.example'), 1, true],
    ['already done', lu('unsubscribed'), 2, false],
    ['clean newsletter', sub(), 0, false],
    // The check could not be made: the guard stays shut.
    ['danger unknown', sub(), null, true],
    ['danger unknown, already done', lu('unsubscribed'), null, false],
  ])('%s: asks first = %s', (_, s, danger, asks) => {
    expect(asks_before_unsubscribe(s, danger)).toBe(asks);
  });

  it('names the count, or that the check could not be made, and offers the matching way ahead', () => {
    const w = danger_warning(sub({ from_addr: 'promo@praemien.example' }), 1);
    expect(w.paragraphs[0]).toBe('promo@praemien.example hat 1 Mail geschickt, die Kivora als gefährlich einstuft.');
    expect(w.paragraphs[1]).toMatch(/bestätigen dem Absender nur, dass deine Adresse gelesen wird/);
    expect(w.proceed).toBe('Trotzdem abmelden');
    expect(danger_warning(lu('needs_manual', 'https://x.example'), 3).proceed).toBe('Trotzdem öffnen');
    const unknown = danger_warning(sub(), null);
    expect(unknown.title).toBe('Vorsicht: Absender nicht geprüft');
    expect(unknown.paragraphs[0]).toBe(`Ob ${A} gefährliche Mails geschickt hat, konnte gerade nicht geprüft werden.`);
  });

  it.each([
    ['blocked, still blocked', 'blocked', true, 'blockiert'],
    ['blocked, lifted since', 'blocked', false, null],
    ['blocked, state unknown', 'blocked', null, 'blockiert'],
    ['blocked in "Absender" only', '', true, 'blockiert'],
    ['unsubscribed and blocked', 'unsubscribed', true, 'abgemeldet'],
  ])('the badge follows the block: %s', (_, status, blocked, text) => {
    const s = status === '' ? sub() : lu(status);
    expect(unsub_badge(s, blocked)?.text ?? null).toBe(text);
  });

  it('reads the rows, keeping what is shown on a failing answer', () => {
    expect(newsletters_loaded(res(500, {}))).toEqual({ error: 'Serverfehler (HTTP 500)' });
    expect(newsletters_loaded(res(200, 'kein JSON')).data).toEqual([]);
  });
});
