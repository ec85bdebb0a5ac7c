// Rules of the signed-out views: form checks in their fixed order, the token inside a pasted reset
// address, and the German texts for the service's error codes.
import { error_code, type ServiceResponse } from '../core/records';

export const MIN_PASSWORD_LENGTH = 10;

export const TEXT_PASSWORDS_DIFFER = 'Die beiden Passwörter stimmen nicht überein.';
export const TEXT_PASSWORD_SHORT = 'Passwort muss mindestens 10 Zeichen haben.';
export const TEXT_TERMS_NOT_ACCEPTED = 'Bitte den Nutzungsbedingungen zustimmen.';
export const TEXT_RESET_NO_TOKEN = 'Bitte den Reset-Code (oder die URL aus der Mail) einfügen.';

/** Registration checks equality before length. Null when the form may be sent. */
export function check_registration(password: string, repeat: string, accepted: boolean): string | null {
  if (password !== repeat) return TEXT_PASSWORDS_DIFFER;
  if (password.length < MIN_PASSWORD_LENGTH) return TEXT_PASSWORD_SHORT;
  if (!accepted) return TEXT_TERMS_NOT_ACCEPTED;
  return null;
}

/**
 * The reset token from the field: a whole reset address (the token parameter after "?", "&" or "#")
 * or a bare code. Null when the field holds nothing but white space.
 */
export function extract_reset_token(input: string): string | null {
  const text = input.trim();
  if (text === '') return null;
  const match = /[?&#]token=([A-Za-z0-9_-]+)/i.exec(text);
  return match ? match[1] : text;
}

export type ResetCheck = { ok: true; token: string } | { ok: false; error: string };

/** The reset view checks length before equality (the registration view does it the other way round). */
export function check_reset(tokenField: string, password: string, repeat: string): ResetCheck {
  const token = extract_reset_token(tokenField);
  if (token === null) return { ok: false, error: TEXT_RESET_NO_TOKEN };
  if (password.length < MIN_PASSWORD_LENGTH) return { ok: false, error: TEXT_PASSWORD_SHORT };
  if (password !== repeat) return { ok: false, error: TEXT_PASSWORDS_DIFFER };
  return { ok: true, token };
}

const SIGN_IN_TEXTS: Record<string, string> = {
  invalid_credentials: 'E-Mail oder Passwort falsch.',
  email_not_verified: 'E-Mail-Adresse noch nicht bestätigt.',
  account_suspended: 'Konto ist gesperrt.',
  rate_limited: 'Zu viele Versuche. Bitte gleich nochmal.',
};

const REGISTER_TEXTS: Record<string, string> = {
  email_taken: 'Für diese E-Mail-Adresse gibt es bereits ein Konto.',
  invalid_email: 'Die E-Mail-Adresse ist ungültig.',
  weak_password: 'Das Passwort ist zu schwach.',
  registration_disabled: 'Neuanmeldung ist derzeit deaktiviert.',
  rate_limited: 'Zu viele Versuche. Bitte in ein paar Minuten erneut.',
};

const RESET_TEXTS: Record<string, string> = {
  invalid_token: 'Reset-Code ist ungültig oder wurde bereits benutzt.',
  not_found: 'Reset-Code ist ungültig oder wurde bereits benutzt.',
  token_expired: 'Reset-Code ist abgelaufen. Bitte neuen anfordern.',
  expired: 'Reset-Code ist abgelaufen. Bitte neuen anfordern.',
  weak_password: 'Das Passwort ist zu schwach.',
  rate_limited: 'Zu viele Versuche. Bitte in ein paar Minuten erneut.',
};

function lookup(table: Record<string, string>, code: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(table, code) ? table[code] : undefined;
}

/** `code` is the sign-in failure text of the transport: the service's code or "HTTP <status>". */
export function sign_in_error_text(code: string): string {
  return lookup(SIGN_IN_TEXTS, code) ?? `Anmeldung fehlgeschlagen (${code}).`;
}

export function register_error_text(answer: ServiceResponse): string {
  const code = error_code(answer);
  return lookup(REGISTER_TEXTS, code) ?? `Anlegen fehlgeschlagen (${code}).`;
}

export function reset_error_text(answer: ServiceResponse): string {
  const code = error_code(answer);
  return lookup(RESET_TEXTS, code) ?? `Zurücksetzen fehlgeschlagen (${code}).`;
}

/** forgot-password: every status below 500 counts as sent, so nothing tells whether an account exists. */
export function forgot_outcome(status: number): { sent: true } | { sent: false; error: string } {
  if (status < 500) return { sent: true };
  return { sent: false, error: `Serverfehler (HTTP ${status}).` };
}

/** Text of the verification-failed view for its reason. */
export function verify_failed_text(reason: string): string {
  if (reason === 'token' || reason === 'invalid_token') {
    return 'Der Bestätigungslink ist ungültig oder wurde bereits benutzt.';
  }
  if (reason === 'expired') {
    return 'Der Bestätigungslink ist abgelaufen — bitte in der App eine neue Bestätigungs-Mail anfordern.';
  }
  return `Fehler: ${reason}`;
}
