// Rules of the first-mailbox wizard: reading the provider lookup, the body that creates the
// mailbox, and the texts of every answer. No state, no DOM.
import type { NewAccount } from '../core/api';
import { body_field, created, error_code, is_object, server_error_text, succeeded, type Outcome, type ServiceResponse } from '../core/records';

export const WIZARD_TITLE = 'Erstes Postfach einrichten';

/** How long the wizard lets its last result be read before it reports done. */
export const DONE_DELAY_MS = 900;

export const ENCRYPTIONS: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'ssl', label: 'SSL/TLS' },
  { value: 'tls', label: 'STARTTLS' },
  { value: 'none', label: 'keine' },
];

/** An IMAP server as the wizard holds it; the port is the field's text. */
export interface ServerSettings {
  host: string;
  port: string;
  encryption: string;
}

export interface DiscoveredServer {
  host: string;
  port: number;
  encryption: string;
  source: string;
}

export const INITIAL_MANUAL_SERVER: ServerSettings = { host: '', port: '993', encryption: 'ssl' };

export const CREATED_TEXT = 'Konto angelegt. Teste die Verbindung …';
export const TESTED_TEXT = 'Alles gut — Verbindung steht.';
export const DISCOVER_NETWORK_ERROR = 'Netzwerkfehler beim Discover.';
export const CREATE_NETWORK_ERROR = 'Netzwerkfehler beim Anlegen.';
export const PLAN_LIMIT_TEXT = 'Plan-Limit erreicht — kein weiteres Postfach im aktuellen Plan möglich.';
const TEST_FAILED_LEAD = 'Konto angelegt, aber Verbindungstest fehlgeschlagen: ';

/** The text after the last "@", or the whole text when it holds none; taken as typed. */
export function domain_part(address: string): string {
  const at = address.lastIndexOf('@');
  return at < 0 ? address : address.slice(at + 1);
}

/** Step 1's own check before the lookup; null when the address may be looked up. */
export function address_error(address: string): string | null {
  return address.trim() === '' ? 'Bitte E-Mail-Adresse angeben.' : null;
}

/** A port the service accepts as given, else 993 (an empty field, 0, or no number at all). */
export function port_number(value: string | number): number {
  const n = typeof value === 'number' ? value : value.trim() === '' ? 0 : Number(value);
  return Number.isFinite(n) && n !== 0 ? n : 993;
}

function positive_number(v: unknown): number | null {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) && n > 0 ? n : null;
}

export type DiscoveryOutcome = { ok: true; discovered: DiscoveredServer | null } | { ok: false; text: string };

/**
 * What a provider lookup means for the wizard: the discovered server (or none, for entry by
 * hand), or the error text of step 1. A found answer without a host counts as not found, since the
 * discovered server cannot be edited and the user could not go on.
 */
export function discovery_outcome(res: ServiceResponse): DiscoveryOutcome {
  if (res.status === 429) return { ok: false, text: 'Zu viele Discover-Versuche. Bitte in ein paar Minuten erneut.' };
  if (res.status >= 400) return { ok: false, text: server_error_text(res) };
  const config = body_field(res.body, 'config');
  const imap = is_object(config) ? config.imap : undefined;
  if (body_field(res.body, 'found') !== true || !is_object(config) || !is_object(imap)) return { ok: true, discovered: null };
  const host = typeof imap.host === 'string' ? imap.host.trim() : '';
  if (host === '') return { ok: true, discovered: null };
  return {
    ok: true,
    discovered: {
      host,
      port: positive_number(imap.port) ?? 993,
      encryption: typeof imap.encryption === 'string' && imap.encryption !== '' ? imap.encryption : 'ssl',
      source: typeof config.source === 'string' && config.source !== '' ? config.source : 'auto',
    },
  };
}

/** The discovered server as the manual fields hold it (kept for a later "← Zurück"). */
const SOURCE_LABELS: Record<string, string> = {
  builtin: 'bekannter Anbieter',
  autoconfig: 'Autoconfig des Anbieters',
  ispdb: 'Anbieter-Datenbank',
  mx: 'MX-Eintrag der Domain',
  auto: 'automatisch',
};

/** Where the service found the settings, in German; a source it names that we do not know, as it comes. */
export function source_label(source: string): string {
  return Object.prototype.hasOwnProperty.call(SOURCE_LABELS, source) ? SOURCE_LABELS[source]! : source;
}

/**
 * The hand-entered server after a lookup found nothing: what the user typed stays, but a server
 * found for an earlier address is dropped; it belongs to that address, not to this one.
 */
export function manual_after_miss(manual: ServerSettings, found_before: DiscoveredServer | null): ServerSettings {
  return found_before ? INITIAL_MANUAL_SERVER : manual;
}

export function as_fields(s: DiscoveredServer): ServerSettings {
  return { host: s.host, port: String(s.port), encryption: s.encryption };
}

/** Step 2's own checks, in their order; null when the mailbox may be created. */
export function creation_error(server: ServerSettings, password: string): string | null {
  if (server.host.trim() === '') return 'IMAP-Host fehlt.';
  if (password === '') return 'Passwort fehlt.';
  return null;
}

/** The creation body: the user name keeps its capitals, the label falls back to the domain part. */
export function creation_body(address: string, server: ServerSettings, password: string, label: string): NewAccount {
  return {
    host: server.host.trim(),
    port: port_number(server.port),
    encryption: server.encryption || 'ssl',
    username: address.trim(),
    password,
    label: label.trim() || domain_part(address),
    folder: 'INBOX',
  };
}

export type CreationOutcome = { ok: true; id: number | null } | { ok: false; text: string };

export function creation_outcome(res: ServiceResponse): CreationOutcome {
  if (created(res)) {
    const item = body_field(res.body, 'item');
    const id = is_object(item) && typeof item.id === 'number' ? item.id : null;
    return { ok: true, id };
  }
  if (res.status === 402) return { ok: false, text: PLAN_LIMIT_TEXT };
  return { ok: false, text: `Anlegen fehlgeschlagen: ${error_code(res, ['error', 'detail'])}` };
}

/** The connection test right after creation; a test without any answer counts as failed. */
export function first_test_outcome(res: ServiceResponse | null): Outcome {
  if (res === null) return { ok: false, text: `${TEST_FAILED_LEAD}Netzwerkfehler` };
  if (succeeded(res)) return { ok: true, text: TESTED_TEXT };
  const text = ['error', 'detail'].map((f) => body_field(res.body, f)).find((v) => typeof v === 'string' && v !== '');
  return { ok: false, text: TEST_FAILED_LEAD + ((text as string | undefined) ?? 'unklar') };
}

/** How the wizard shows an encryption value: in capitals. */
export function encryption_caps(value: string): string {
  return value.toUpperCase();
}
