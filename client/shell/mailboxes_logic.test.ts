import { afterEach, describe, expect, it } from 'vitest';
import { update_account } from '../core/api';
import { read_account } from '../core/records';
import { install_fake_host, script_fetch, uninstall_fake_host } from '../core/testing';
import { configure_transport } from '../core/transport';
import {
  connection_line,
  count_text,
  delete_outcome,
  display_name,
  edit_changes,
  edit_delete_question,
  edit_fields,
  edit_footer,
  edit_test_outcome,
  last_test,
  list_delete_question,
  preset_active,
  PRESETS,
  pull_outcome,
  row_test_outcome,
  save_outcome,
  sign_in_method,
  status_badge,
  time_text,
} from './mailboxes_logic';

const account = (extra: object = {}) =>
  read_account({ id: 4, label: 'Privat', host: 'imap.web.de', username: 'Mara@web.de', auth_type: 'basic', status: 'active', ...extra });

describe('how a mailbox reads in the list', () => {
  it.each([
    ['active', 'aktiv', 'clean'],
    ['paused', 'pausiert', 'suspicious'],
    ['error', 'Fehler', 'dangerous'],
    ['deleted', 'gelöscht', 'neutral'],
    ['syncing', 'syncing', 'neutral'],
    ['', '', 'neutral'],
    ['toString', 'toString', 'neutral'], // not a table entry by inheritance
  ])('status %j', (status, label, tone) => expect(status_badge(status)).toEqual({ label, tone }));

  it.each([
    [{ auth_type: 'basic', oauth_provider: 'google', oauth_connected: true }, 'Passwort'],
    [{ auth_type: 'oauth', oauth_provider: 'google', oauth_connected: true }, 'OAuth (google, verbunden)'],
    [{ auth_type: 'oauth', oauth_provider: 'microsoft', oauth_connected: false }, 'OAuth (microsoft, getrennt)'],
    [{ auth_type: 'xoauth2' }, 'xoauth2'],
  ])('sign-in method %j', (fields, text) => expect(sign_in_method(account(fields))).toBe(text));

  it('names a mailbox by label, else host; the connection line has the defaults of an absent port and encryption', () => {
    expect(display_name(account())).toBe('Privat');
    expect(display_name(account({ label: null }))).toBe('imap.web.de');
    expect(display_name(account({ label: '' }))).toBe('imap.web.de');
    expect(connection_line(account())).toBe('Mara@web.de@imap.web.de:993 · SSL');
    expect(connection_line(account({ port: 143, encryption: 'tls' }))).toBe('Mara@web.de@imap.web.de:143 · TLS');
  });

  it('counts mailboxes', () => {
    expect(count_text([])).toBe('noch keins');
    expect(count_text([{ status: 'active' }, { status: 'error' }, { status: 'paused' }])).toBe('3 verbunden');
    // Deleted mailboxes stay listed but are not connected any more.
    expect(count_text([{ status: 'active' }, { status: 'deleted' }, { status: 'deleted' }])).toBe('1 verbunden');
  });

  it.each([
    [{ last_test_at: null, last_test_ok: 1 }, null],
    [{ last_test_at: '', last_test_ok: 1 }, null],
    [{ last_test_at: 'nie', last_test_ok: 0, last_test_detail: '' }, { text: 'Letzter Test: nie', tone: 'err' }],
    [{ last_test_at: '2026-03-05 09:07:00', last_test_ok: 1, last_test_detail: 'Verbindung ok.' }, { text: 'Letzter Test: 05.03.26, 09:07 — Verbindung ok.', tone: 'ok' }],
    [{ last_test_at: '2026-03-05T09:07:00', last_test_ok: null }, { text: 'Letzter Test: 05.03.26, 09:07', tone: 'subtle' }],
  ])('last test %j', (fields, expected) => expect(last_test(account(fields))).toEqual(expected));

  it.each([
    [null, '—'],
    ['', '—'],
    [new Date(2026, 2, 5, 9, 7).getTime() / 1000, '05.03.26, 09:07'], // seconds, local time
    ['2025-12-24T18:30:00', '24.12.25, 18:30'],
    ['gestern', 'gestern'],
  ])('time %j', (value, text) => expect(time_text(value)).toBe(text));
});

describe('row action texts', () => {
  it.each([
    [{ ok: true, fetched: 3, duplicates: 1 }, 'Privat: +3 neu · 1 Duplikat'],
    [{ ok: true, fetched: 3, duplicates: 2 }, 'Privat: +3 neu · 2 Duplikate'],
    [{ ok: true }, 'Privat: +0 neu · 0 Duplikate'],
  ])('pull %j', (body, text) => expect(pull_outcome('Privat', { status: 200, body })).toEqual({ ok: true, text }));

  it.each([
    [{ status: 422, body: { ok: false, error: 'connect_failed', detail: 'weg' } }, 'Privat: Abholen fehlgeschlagen — connect_failed'],
    [{ status: 500, body: 'x' }, 'Privat: Abholen fehlgeschlagen — HTTP 500'],
    [{ status: 201, body: { ok: true, fetched: 1 } }, 'Privat: Abholen fehlgeschlagen — HTTP 201'],
  ])('failed pull %j', (res, text) => expect(pull_outcome('Privat', res)).toEqual({ ok: false, text }));

  it.each([
    [{ status: 200, body: { ok: true } }, { ok: true, text: 'Privat: Verbindung OK.' }],
    [{ status: 422, body: { error: 'auth_failed', detail: 'LOGIN' } }, { ok: false, text: 'Privat: Test fehlgeschlagen — auth_failed' }],
    [{ status: 422, body: { detail: 'Server nicht erreichbar.' } }, { ok: false, text: 'Privat: Test fehlgeschlagen — Server nicht erreichbar.' }],
    [{ status: 504, body: '' }, { ok: false, text: 'Privat: Test fehlgeschlagen — HTTP 504' }],
  ])('test %j', (res, outcome) => expect(row_test_outcome('Privat', res)).toEqual(outcome));

  it.each([
    [{ status: 200, body: { ok: true } }, { ok: true, text: 'Privat: gelöscht.' }],
    [{ status: 404, body: { error: 'not_found', detail: 'x' } }, { ok: false, text: 'Löschen fehlgeschlagen: not_found' }],
    [{ status: 500, body: { detail: 'x' } }, { ok: false, text: 'Löschen fehlgeschlagen: HTTP 500' }], // `error` only
  ])('delete %j', (res, outcome) => expect(delete_outcome('Privat', res)).toEqual(outcome));

  it('asks two different questions for a deletion', () => {
    expect(list_delete_question('Privat')).toBe(
      'Postfach "Privat" wirklich löschen?\nAlle synchronisierten Nachrichten dieses Postfachs bleiben in Kivoras Datenbank, aber es werden keine neuen mehr abgeholt. Die IMAP-Zugangsdaten werden gelöscht.',
    );
    expect(edit_delete_question('', 'imap.web.de')).toBe(
      'Postfach "imap.web.de" wirklich löschen?\nAlle synchronisierten Nachrichten bleiben in Kivoras Datenbank, aber es werden keine neuen mehr abgeholt.',
    );
  });
});

describe('the edit form', () => {
  it('fills the fields with the client defaults', () => {
    expect(edit_fields(account({ label: null, auto_quarantine_min_score: null }))).toEqual({
      label: '', host: 'imap.web.de', port: '993', encryption: 'ssl', password: '', threshold: '', quarantine_folder: '',
    });
    expect(edit_fields(account({ port: 143, encryption: 'tls', auto_quarantine_min_score: 0, quarantine_folder: 'Q' }))).toMatchObject({
      port: '143', encryption: 'tls', threshold: '0', quarantine_folder: 'Q',
    });
  });

  afterEach(() => {
    uninstall_fake_host();
    configure_transport({ fetch: null, baseUrl: null });
  });

  const base = edit_fields(account({ auto_quarantine_min_score: 80, quarantine_folder: 'Kivora' }));
  it.each([
    ['preset "Aus"', { threshold: '' }, { auto_quarantine_min_score: null }],
    ['typed 0', { threshold: '0' }, { auto_quarantine_min_score: 0 }],
    ['typed 150 (no range check here)', { threshold: '150' }, { auto_quarantine_min_score: 150 }],
    ['an emptied label', { label: '  ' }, { label: null }],
    ['an emptied port', { port: '' }, { port: 993 }],
    ['a folder emptied for the default', { quarantine_folder: ' ' }, { quarantine_folder: '' }],
    ['a typed password', { password: 'neu 123' }, { password: 'neu 123' }],
  ])('%s is sent as such', async (_, change, expected) => {
    install_fake_host();
    const { sent } = script_fetch(() => ({ status: 200, body: { ok: true } }));
    await update_account(4, edit_changes({ ...base, ...change }));
    const body = JSON.parse(sent[0]!.body!);
    expect(sent[0]!.method).toBe('PATCH');
    expect(body).toMatchObject({ host: 'imap.web.de', encryption: 'ssl', ...expected });
    if (!('password' in change)) expect(body).not.toHaveProperty('password');
  });

  it.each([
    ['', ['Aus']],
    ['70', ['Standard']],
    ['070', ['Standard']],
    ['0', []],
    ['150', []],
    ['100', ['Nur eindeutig']],
  ])('threshold %j highlights %j', (threshold, labels) => {
    expect(PRESETS.filter((p) => preset_active(p, threshold)).map((p) => p.label)).toEqual(labels);
  });

  it.each([
    [{ status: 200, body: { ok: true } }, { ok: true, text: 'Änderungen gespeichert.' }],
    [{ status: 400, body: { error: 'invalid_port', message: 'x' } }, { ok: false, text: 'Speichern fehlgeschlagen: invalid_port' }],
    [{ status: 400, body: { message: 'Port ungültig' } }, { ok: false, text: 'Speichern fehlgeschlagen: Port ungültig' }],
    [{ status: 502, body: 'x' }, { ok: false, text: 'Speichern fehlgeschlagen: HTTP 502' }],
  ])('save %j', (res, outcome) => expect(save_outcome(res)).toEqual(outcome));

  it.each([
    [{ status: 200, body: { ok: true } }, { ok: true, text: 'Verbindung OK.' }],
    [{ status: 422, body: { detail: 'LOGIN fehlgeschlagen' } }, { ok: false, text: 'Test fehlgeschlagen: LOGIN fehlgeschlagen' }],
  ])('test from the edit face %j', (res, outcome) => expect(edit_test_outcome(res)).toEqual(outcome));

  it('names id and creation time under the card', () => {
    expect(edit_footer(account({ created_at: '2026-03-05T09:07:00' }))).toBe('Konto-ID 4 · angelegt 05.03.26, 09:07');
    expect(edit_footer(account())).toBe('Konto-ID 4 · angelegt —');
  });
});
