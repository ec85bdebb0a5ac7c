import { describe, expect, it } from 'vitest';
import {
  check_registration,
  check_reset,
  extract_reset_token,
  forgot_outcome,
  register_error_text,
  reset_error_text,
  sign_in_error_text,
  verify_failed_text,
} from './auth_logic';

const DIFFER = 'Die beiden Passwörter stimmen nicht überein.';
const SHORT = 'Passwort muss mindestens 10 Zeichen haben.';

describe('form checks', () => {
  it.each([
    // password, repeat, accepted, expected
    ['abcde', 'vwxyz', false, DIFFER],
    ['abcde', 'abcde', false, SHORT],
    ['0123456789', '0123456789', false, 'Bitte den Nutzungsbedingungen zustimmen.'],
    ['0123456789', '0123456789', true, null],
    [' 12345678 ', ' 12345678 ', true, null],
    ['0123456789 ', '0123456789', true, DIFFER],
  ])('registration %j/%j accepted=%s', (pw, pw2, accepted, expected) => {
    expect(check_registration(pw, pw2, accepted)).toBe(expected);
  });

  it.each([
    // token field, password, repeat, expected
    ['   ', '0123456789', '0123456789', { ok: false, error: 'Bitte den Reset-Code (oder die URL aus der Mail) einfügen.' }],
    ['t', 'abcde', 'vwxyz', { ok: false, error: SHORT }],
    ['t', '0123456789', '012345678X', { ok: false, error: DIFFER }],
    ['  https://x/portal/reset-password?token=Ab_9-z  ', '0123456789', '0123456789', { ok: true, token: 'Ab_9-z' }],
  ])('reset %j', (field, pw, pw2, expected) => {
    expect(check_reset(field, pw, pw2)).toEqual(expected);
  });
});

describe('extract_reset_token', () => {
  it.each([
    ['https://app.example/portal/reset-password?token=abc123', 'abc123'],
    ['https://app.example/portal/reset-password?lang=de&token=abc123', 'abc123'],
    ['https://app.example/portal/reset-password?token=abc123&lang=de', 'abc123'],
    ['https://app.example/portal/reset-password?token=abc123#top', 'abc123'],
    ['https://app.example/portal/reset-password#TOKEN=Q_w-E', 'Q_w-E'],
    ['kivora://reset?Token=xyz', 'xyz'],
    ['  bare-code_42  ', 'bare-code_42'],
    ['https://app.example/portal/reset-password?token=', 'https://app.example/portal/reset-password?token='],
    ['mytoken=abc', 'mytoken=abc'],
    ['', null],
    [' \n\t ', null],
  ])('%j', (input, expected) => {
    expect(extract_reset_token(input)).toBe(expected);
  });
});

describe('error texts', () => {
  it.each([
    ['invalid_credentials', 'E-Mail oder Passwort falsch.'],
    ['email_not_verified', 'E-Mail-Adresse noch nicht bestätigt.'],
    ['account_suspended', 'Konto ist gesperrt.'],
    ['rate_limited', 'Zu viele Versuche. Bitte gleich nochmal.'],
    ['HTTP 500', 'Anmeldung fehlgeschlagen (HTTP 500).'],
    ['toString', 'Anmeldung fehlgeschlagen (toString).'],
  ])('sign-in %s', (code, text) => {
    expect(sign_in_error_text(code)).toBe(text);
  });

  it.each([
    [409, { error: 'email_taken' }, 'Für diese E-Mail-Adresse gibt es bereits ein Konto.'],
    [400, { error: 'invalid_email' }, 'Die E-Mail-Adresse ist ungültig.'],
    [400, { error: 'weak_password' }, 'Das Passwort ist zu schwach.'],
    [403, { error: 'registration_disabled' }, 'Neuanmeldung ist derzeit deaktiviert.'],
    [429, { error: 'rate_limited' }, 'Zu viele Versuche. Bitte in ein paar Minuten erneut.'],
    [200, { ok: false }, 'Anlegen fehlgeschlagen (HTTP 200).'],
    [502, '<html>bad gateway</html>', 'Anlegen fehlgeschlagen (HTTP 502).'],
    [400, { error: 'odd' }, 'Anlegen fehlgeschlagen (odd).'],
  ])('registration %i %j', (status, body, text) => {
    expect(register_error_text({ status, body })).toBe(text);
  });

  it.each([
    [{ error: 'invalid_token' }, 'Reset-Code ist ungültig oder wurde bereits benutzt.'],
    [{ error: 'not_found' }, 'Reset-Code ist ungültig oder wurde bereits benutzt.'],
    [{ error: 'token_expired' }, 'Reset-Code ist abgelaufen. Bitte neuen anfordern.'],
    [{ error: 'expired' }, 'Reset-Code ist abgelaufen. Bitte neuen anfordern.'],
    [{ error: 'weak_password' }, 'Das Passwort ist zu schwach.'],
    [{ error: 'rate_limited' }, 'Zu viele Versuche. Bitte in ein paar Minuten erneut.'],
    [null, 'Zurücksetzen fehlgeschlagen (HTTP 400).'],
  ])('reset %j', (body, text) => {
    expect(reset_error_text({ status: 400, body })).toBe(text);
  });

  it.each([
    [200, { sent: true }],
    [404, { sent: true }],
    [429, { sent: true }],
    [499, { sent: true }],
    [500, { sent: false, error: 'Serverfehler (HTTP 500).' }],
    [503, { sent: false, error: 'Serverfehler (HTTP 503).' }],
  ])('forgot-password status %i', (status, outcome) => {
    expect(forgot_outcome(status)).toEqual(outcome);
  });

  it.each([
    ['token', 'Der Bestätigungslink ist ungültig oder wurde bereits benutzt.'],
    ['invalid_token', 'Der Bestätigungslink ist ungültig oder wurde bereits benutzt.'],
    ['expired', 'Der Bestätigungslink ist abgelaufen — bitte in der App eine neue Bestätigungs-Mail anfordern.'],
    ['Netzwerkfehler', 'Fehler: Netzwerkfehler'],
    ['HTTP 500', 'Fehler: HTTP 500'],
  ])('verification failed %s', (reason, text) => {
    expect(verify_failed_text(reason)).toBe(text);
  });
});
