// Rules of mailbox management: how a mailbox reads in the list, the texts of its row actions, and
// the edit form's fields and the changes it sends. No state, no DOM; tones name colours the theme
// gives.
import type { AccountChanges } from '../core/api';
import { format_time } from '../core/format';
import { account_status_badge, type BadgeTone } from '../theme/looks';
import { body_field, error_code, read_pull_counts, succeeded, type Account, type Outcome, type ServiceResponse, type ServiceTime } from '../core/records';
import { port_number } from './wizard_logic';

export const ADD_TITLE = 'Neues Postfach hinzufügen';
export const NOT_FOUND_TEXT = 'Postfach nicht gefunden.';

/** The name a mailbox goes by in texts: its label, else its host. */
export function display_name(a: Pick<Account, 'label' | 'host'>): string {
  return a.label || a.host;
}

/** Whether the mailbox is still connected: a deleted one keeps its mail in the service, nothing more. */
export function is_connected(a: Pick<Account, 'status'>): boolean {
  return a.status !== 'deleted';
}

/** "noch keins", or how many of the listed mailboxes are still connected. */
export function count_text(accounts: ReadonlyArray<Pick<Account, 'status'>>): string {
  if (accounts.length === 0) return 'noch keins';
  return `${accounts.filter(is_connected).length} verbunden`;
}

/** What the row of a mailbox that is no longer connected says instead of its actions. */
export const DISCONNECTED_HINT = 'Nicht mehr verbunden — es werden keine Mails mehr abgeholt.';

export const status_badge = account_status_badge;

/** "AQ ≥ {score}" when the mailbox quarantines on its own, else null. */
export function aq_badge(a: Pick<Account, 'auto_quarantine_min_score'>): string | null {
  return a.auto_quarantine_min_score === null ? null : `AQ ≥ ${a.auto_quarantine_min_score}`;
}

export function sign_in_method(a: Pick<Account, 'auth_type' | 'oauth_provider' | 'oauth_connected'>): string {
  if (a.auth_type === 'basic') return 'Passwort';
  if (a.oauth_provider) return `OAuth (${a.oauth_provider}, ${a.oauth_connected ? 'verbunden' : 'getrennt'})`;
  return a.auth_type;
}

/** user@host:port · ENCRYPTION */
export function connection_line(a: Pick<Account, 'username' | 'host' | 'port' | 'encryption'>): string {
  return `${a.username}@${a.host}:${a.port} · ${a.encryption.toUpperCase()}`;
}

/** A service time as the mailbox views show it: 05.03.26, 09:07; "—" when there is none. */
export function time_text(value: ServiceTime): string {
  return format_time(value, 'datetime2');
}

export type TestTone = 'ok' | 'err' | 'subtle';

/** The last connection test of a row, or null when the mailbox was never tested. */
export function last_test(a: Pick<Account, 'last_test_at' | 'last_test_ok' | 'last_test_detail'>): { text: string; tone: TestTone } | null {
  if (a.last_test_at === null || a.last_test_at === '') return null;
  const detail = a.last_test_detail ? ` — ${a.last_test_detail}` : '';
  const tone: TestTone = a.last_test_ok === 1 ? 'ok' : a.last_test_ok === 0 ? 'err' : 'subtle';
  return { text: `Letzter Test: ${time_text(a.last_test_at)}${detail}`, tone };
}

// --- row actions ------------------------------------------------------------------------------

export type RowKind = 'pull' | 'test' | 'delete';

export function pull_outcome(name: string, res: ServiceResponse): Outcome {
  if (!succeeded(res)) return { ok: false, text: `${name}: Abholen fehlgeschlagen — ${error_code(res)}` };
  const { fetched, duplicates } = read_pull_counts(res.body);
  return { ok: true, text: `${name}: +${fetched} neu · ${duplicates} Duplikat${duplicates === 1 ? '' : 'e'}` };
}

export function row_test_outcome(name: string, res: ServiceResponse): Outcome {
  if (succeeded(res)) return { ok: true, text: `${name}: Verbindung OK.` };
  return { ok: false, text: `${name}: Test fehlgeschlagen — ${error_code(res, ['error', 'detail'])}` };
}

export function delete_outcome(name: string, res: ServiceResponse): Outcome {
  if (succeeded(res)) return { ok: true, text: `${name}: gelöscht.` };
  return { ok: false, text: delete_error(res) };
}

export function delete_error(res: ServiceResponse): string {
  return `Löschen fehlgeschlagen: ${error_code(res)}`;
}

/** The list's question; it names the credentials that go. */
export function list_delete_question(name: string): string {
  return (
    `Postfach "${name}" wirklich löschen?\n` +
    'Alle synchronisierten Nachrichten dieses Postfachs bleiben in Kivoras Datenbank, aber es werden keine neuen mehr abgeholt. Die IMAP-Zugangsdaten werden gelöscht.'
  );
}

/** The edit face's shorter question, named by what the form holds. */
export function edit_delete_question(label: string, host: string): string {
  return `Postfach "${label || host}" wirklich löschen?\nAlle synchronisierten Nachrichten bleiben in Kivoras Datenbank, aber es werden keine neuen mehr abgeholt.`;
}

// --- edit face --------------------------------------------------------------------------------

export interface EditFields {
  label: string;
  host: string;
  /** The fields' texts, as typed. */
  port: string;
  encryption: string;
  password: string;
  threshold: string;
  quarantine_folder: string;
}

export function edit_fields(a: Account): EditFields {
  return {
    label: a.label ?? '',
    host: a.host,
    port: String(a.port || 993),
    encryption: a.encryption || 'ssl',
    password: '',
    threshold: a.auto_quarantine_min_score === null ? '' : String(a.auto_quarantine_min_score),
    quarantine_folder: a.quarantine_folder,
  };
}

/** The threshold as sent: null for an empty field (the service's default), else its number. */
export function threshold_value(text: string): number | null {
  if (text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

/** What "Speichern" sends; the password only when one was typed. */
export function edit_changes(f: EditFields): AccountChanges {
  const changes: AccountChanges = {
    label: f.label.trim(),
    host: f.host.trim(),
    port: port_number(f.port),
    encryption: f.encryption,
    auto_quarantine_min_score: threshold_value(f.threshold),
    quarantine_folder: f.quarantine_folder.trim(),
  };
  if (f.password !== '') changes.password = f.password;
  return changes;
}

export interface Preset {
  label: string;
  score: number | null;
  title: string;
}

export const PRESETS: readonly Preset[] = [
  { label: 'Aggressiv', score: 50, title: 'auch verdächtige durchgehen lassen' },
  { label: 'Standard', score: 70, title: 'ausgeglichener Kompromiss' },
  { label: 'Streng', score: 85, title: 'nur klare Phishing-Muster' },
  { label: 'Nur eindeutig', score: 100, title: 'nur bei Score exakt 100' },
  { label: 'Aus', score: null, title: 'Server-Default nutzen (keine Auto-Quarantäne, wenn nicht global aktiviert)' },
];

/** The field text a preset puts in ("Aus" empties it). */
export function preset_text(p: Preset): string {
  return p.score === null ? '' : String(p.score);
}

/** A preset is highlighted when the field's number is its score; "Aus" when the field is empty. */
export function preset_active(p: Preset, threshold: string): boolean {
  if (p.score === null) return threshold.trim() === '';
  return threshold.trim() !== '' && Number(threshold) === p.score;
}

export function save_outcome(res: ServiceResponse): Outcome {
  if (succeeded(res)) return { ok: true, text: 'Änderungen gespeichert.' };
  return { ok: false, text: `Speichern fehlgeschlagen: ${error_code(res, ['error', 'message'])}` };
}

export function edit_test_outcome(res: ServiceResponse): Outcome {
  if (succeeded(res)) return { ok: true, text: 'Verbindung OK.' };
  return { ok: false, text: `Test fehlgeschlagen: ${error_code(res, ['error', 'detail'])}` };
}

/** The saved mailbox of a save answer, when it sent one. */
export function saved_item(res: ServiceResponse): unknown {
  const item = body_field(res.body, 'item');
  return item !== null && typeof item === 'object' ? item : null;
}

/** "Konto-ID {id} · angelegt {time}" under the edit card. */
export function edit_footer(a: Pick<Account, 'id' | 'created_at'>): string {
  return `Konto-ID ${a.id} · angelegt ${time_text(a.created_at)}`;
}
