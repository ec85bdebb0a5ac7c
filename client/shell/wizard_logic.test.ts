import { describe, expect, it } from 'vitest';
import {
  address_error,
  creation_body,
  creation_error,
  creation_outcome,
  discovery_outcome,
  domain_part,
  first_test_outcome,
  INITIAL_MANUAL_SERVER,
  PLAN_LIMIT_TEXT,
} from './wizard_logic';

const found = (config: unknown) => ({ status: 200, body: { found: true, config } });

describe('reading the provider lookup', () => {
  it.each([
    ['complete answer', found({ imap: { host: 'imap.web.de', port: 143, encryption: 'tls' }, source: 'builtin' }),
      { host: 'imap.web.de', port: 143, encryption: 'tls', source: 'builtin' }],
    ['port, encryption and source missing', found({ imap: { host: 'imap.gmx.net' } }),
      { host: 'imap.gmx.net', port: 993, encryption: 'ssl', source: 'auto' }],
    ['empty encryption and source, port as text', found({ imap: { host: 'h.example', port: '995', encryption: '' }, source: '' }),
      { host: 'h.example', port: 995, encryption: 'ssl', source: 'auto' }],
    ['found without config.imap', found({ source: 'builtin' }), null],
    ['found without config', { status: 200, body: { found: true } }, null],
    ['found with an empty host (nothing to connect to)', found({ imap: { host: ' ' } }), null],
    ['not found', { status: 200, body: { found: false, config: { imap: { host: 'x.example' } } } }, null],
    ['a body that is no JSON', { status: 200, body: '<html>' }, null],
  ])('%s', (_, res, discovered) => {
    expect(discovery_outcome(res)).toEqual({ ok: true, discovered });
  });

  it.each([
    [429, 'Zu viele Discover-Versuche. Bitte in ein paar Minuten erneut.'],
    [400, 'Serverfehler (HTTP 400)'],
    [503, 'Serverfehler (HTTP 503)'],
  ])('status %i stays on step 1 with its text', (status, text) => {
    expect(discovery_outcome({ status, body: { found: true, config: { imap: { host: 'a' } } } })).toEqual({ ok: false, text });
  });
});

describe('step checks', () => {
  it.each([
    ['', 'Bitte E-Mail-Adresse angeben.'],
    ['   ', 'Bitte E-Mail-Adresse angeben.'],
    ['a@b.example', null],
  ])('address %j', (address, error) => expect(address_error(address)).toBe(error));

  it.each([
    [{ host: '', port: '993', encryption: 'ssl' }, '', 'IMAP-Host fehlt.'], // the host is looked at first
    [{ host: '  ', port: '993', encryption: 'ssl' }, 'pw', 'IMAP-Host fehlt.'],
    [{ host: 'imap.example', port: '993', encryption: 'ssl' }, '', 'Passwort fehlt.'],
    [{ host: 'imap.example', port: '', encryption: 'ssl' }, ' ', null], // a blank password is typed as such
  ])('server %j, password %j', (server, password, error) => expect(creation_error(server, password)).toBe(error));
});

describe('the creation body', () => {
  const server = { host: ' imap.web.de ', port: '993', encryption: 'ssl' };
  it.each([
    ['capitals stay in the user name', ' Max.Muster@Web.DE ', server, 'Privat', { username: 'Max.Muster@Web.DE', label: 'Privat' }],
    ['an empty label becomes the domain part', 'max@web.de', server, '  ', { label: 'web.de' }],
    ['an address without "@" is its own label', 'max', server, '', { username: 'max', label: 'max' }],
    ['the domain part follows the last "@"', 'a@b@c.example', server, '', { label: 'c.example' }],
    ['an emptied port sends 993', 'max@web.de', { ...server, port: '' }, '', { port: 993 }],
    ['port 0 sends 993', 'max@web.de', { ...server, port: '0' }, '', { port: 993 }],
    ['a port that is no number sends 993', 'max@web.de', { ...server, port: 'abc' }, '', { port: 993 }],
    ['a typed port is sent as a number', 'max@web.de', { ...server, port: '143' }, '', { port: 143 }],
    ['an empty encryption sends "ssl"', 'max@web.de', { ...server, encryption: '' }, '', { encryption: 'ssl' }],
  ])('%s', (_, address, srv, label, expected) => {
    const body = creation_body(address, srv, 'Geheim 1', label);
    expect(body).toMatchObject({ host: 'imap.web.de', password: 'Geheim 1', folder: 'INBOX', ...expected });
  });

  it('the manual server starts at 993 with SSL', () => {
    expect(creation_body('a@b.example', { ...INITIAL_MANUAL_SERVER, host: 'h' }, 'p', '')).toMatchObject({ port: 993, encryption: 'ssl' });
  });

  it('domain part is taken as typed', () => {
    expect(domain_part('Max@Web.DE')).toBe('Web.DE');
  });
});

describe('answers to the creation and to the first test', () => {
  it.each([
    [{ status: 201, body: { ok: true, item: { id: 7 } } }, { ok: true, id: 7 }],
    [{ status: 200, body: { ok: true, item: { id: 8 } } }, { ok: true, id: 8 }],
    [{ status: 201, body: { ok: true } }, { ok: true, id: null }],
    [{ status: 201, body: { ok: false, error: 'x' } }, { ok: false, text: 'Anlegen fehlgeschlagen: x' }],
    [{ status: 402, body: { ok: false, error: 'plan_limit_reached', used: 1, limit: 1 } }, { ok: false, text: PLAN_LIMIT_TEXT }],
    [{ status: 409, body: { ok: false, error: 'account_exists', detail: 'schon da' } }, { ok: false, text: 'Anlegen fehlgeschlagen: account_exists' }],
    [{ status: 400, body: { detail: 'Host ungültig' } }, { ok: false, text: 'Anlegen fehlgeschlagen: Host ungültig' }],
    [{ status: 502, body: '<html>' }, { ok: false, text: 'Anlegen fehlgeschlagen: HTTP 502' }],
  ])('creation %j', (res, outcome) => expect(creation_outcome(res)).toEqual(outcome));

  const lead = 'Konto angelegt, aber Verbindungstest fehlgeschlagen: ';
  it.each([
    [{ status: 200, body: { ok: true } }, { ok: true, text: 'Alles gut — Verbindung steht.' }],
    [{ status: 201, body: { ok: true } }, { ok: false, text: `${lead}unklar` }], // only 200 counts
    [{ status: 422, body: { ok: false, error: 'auth_failed', detail: 'LOGIN fehlgeschlagen' } }, { ok: false, text: `${lead}auth_failed` }],
    [{ status: 422, body: { ok: false, detail: 'Server nicht erreichbar.' } }, { ok: false, text: `${lead}Server nicht erreichbar.` }],
    [{ status: 500, body: 'oops' }, { ok: false, text: `${lead}unklar` }],
    [null, { ok: false, text: `${lead}Netzwerkfehler` }], // no answer: the mailbox exists all the same
  ])('test %j', (res, outcome) => expect(first_test_outcome(res)).toEqual(outcome));
});
