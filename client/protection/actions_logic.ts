// Pure rules of the action history: the kind and outcome tables, what a row shows, the pager, and
// the texts an undo's answer turns into.
import { format_time, parse_service_time, subject_text } from '../core/format';
import { verdict_badge, type BadgeTone } from '../theme/looks';
import type { Loaded } from '../core/hooks';
import { error_code, list_answered, read_action, read_list, read_retention_days, server_error_text, succeeded } from '../core/records';
import type { ActionRecord, Outcome, ServiceResponse, ServiceTime } from '../core/records';

export const PER_PAGE = 50;

// --- tables -------------------------------------------------------------------------------------

const KINDS: Record<string, { symbol: string; label: string }> = {
  quarantine: { symbol: '⇨', label: 'In Quarantäne verschoben' },
  undo_quarantine: { symbol: '↶', label: 'Wiederhergestellt' },
  purge: { symbol: '✕', label: 'Endgültig gelöscht' },
};

const OUTCOMES: Record<string, { tone: BadgeTone; label: string }> = {
  done: { tone: 'clean', label: 'erledigt' },
  undone: { tone: 'neutral', label: 'rückgängig' },
  failed: { tone: 'dangerous', label: 'fehlgeschlagen' },
};

const own = <T>(table: Record<string, T>, key: string): T | undefined =>
  Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;

/** Symbol and label of the action's kind; an unknown kind shows "·" and the value as it comes. */
export function action_kind(a: Pick<ActionRecord, 'action'>): { symbol: string; label: string } {
  return own(KINDS, a.action) ?? { symbol: '·', label: a.action };
}

/** The outcome badge; an unknown status is neutral with the value as it comes. */
export function action_outcome(a: Pick<ActionRecord, 'status'>): { tone: BadgeTone; label: string } {
  return own(OUTCOMES, a.status) ?? { tone: 'neutral', label: a.status };
}

export const AUTO_BADGE_TITLE = 'Automatisch durch Score-Schwelle ausgelöst';

export function is_auto(a: Pick<ActionRecord, 'actor'>): boolean {
  return a.actor === 'auto';
}

// --- a row --------------------------------------------------------------------------------------

/** Times of the history: "14.12.25, 09:05"; empty shows "—", anything unreadable as it comes. */
export function action_time(v: ServiceTime): string {
  return format_time(v, 'datetime2');
}

const is_set = (v: ServiceTime) => v !== null && v !== '';

export type VerdictTone = 'ok' | 'warn' | 'err' | 'muted';

/** The verdict chip: the verdict's German label, with " · {score}" for a positive score; null without a verdict. */
export function verdict_chip(a: Pick<ActionRecord, 'verdict_snap' | 'verdict_score_snap'>): { text: string; tone: VerdictTone } | null {
  const v = a.verdict_snap;
  if (v === '') return null;
  const tone: VerdictTone = v === 'clean' ? 'ok' : v === 'suspicious' ? 'warn' : v === 'dangerous' ? 'err' : 'muted';
  const label = verdict_badge(v).label;
  const s = a.verdict_score_snap;
  return { text: s !== null && s > 0 ? `${label} · ${s}` : label, tone };
}

/** The third line's times: "· {created}" and, once undone, "· rückg. {undone}". */
export function row_times(a: Pick<ActionRecord, 'created_at' | 'undone_at'>): string[] {
  const out = [`· ${action_time(a.created_at)}`];
  if (is_set(a.undone_at)) out.push(`· rückg. ${action_time(a.undone_at)}`);
  return out;
}

/** The error under a failed action's lines, or null. */
export function failure_detail(a: Pick<ActionRecord, 'status' | 'error_detail'>): string | null {
  return a.status === 'failed' && a.error_detail !== '' ? a.error_detail : null;
}

export type UndoControl = { kind: 'button' } | { kind: 'until' | 'expired'; text: string } | { kind: 'none' };

export const UNDO_EXPIRED = 'Rückgängig nicht mehr möglich';

/**
 * The right part of a row: the undo button only when the service says it takes an undo now;
 * otherwise, for a quarantine not yet undone, until when it can be undone, or that its window has
 * passed.
 */
export function undo_control(
  a: Pick<ActionRecord, 'undo_available' | 'undo_until' | 'undone_at' | 'action'>,
  now: number = Date.now(),
): UndoControl {
  if (a.undo_available) return { kind: 'button' };
  if (is_set(a.undo_until) && !is_set(a.undone_at) && a.action === 'quarantine') {
    const until = parse_service_time(a.undo_until);
    if (until !== null && until <= now) return { kind: 'expired', text: UNDO_EXPIRED };
    return { kind: 'until', text: `Undo bis ${action_time(a.undo_until)}` };
  }
  return { kind: 'none' };
}

// --- the list -----------------------------------------------------------------------------------

export interface ActionPage {
  items: ActionRecord[];
  total: number;
  retention_days: number | null;
}

/** A page load: 400 or above keeps the page shown and gives the server error. */
export function actions_loaded(res: ServiceResponse): Loaded<ActionPage> {
  if (!list_answered(res)) return { error: server_error_text(res) };
  const { items, total } = read_list(res.body, read_action);
  return { data: { items, total, retention_days: read_retention_days(res.body) } };
}

export function actions_count_text(total: number): string {
  if (total === 0) return 'keine Aktionen';
  return total === 1 ? '1 Aktion' : `${total} Aktionen`;
}

export function page_count(total: number): number {
  return Math.max(1, Math.ceil(total / PER_PAGE));
}

export interface Pager {
  text: string;
  /** The page "← Zurück" goes to, or null on the first page. */
  prev: number | null;
  /** The page "Weiter →" goes to, or null on the last page. */
  next: number | null;
}

/** The pager under the rows, or null when everything fits on one page. */
export function pager(page: number, total: number): Pager | null {
  const pages = page_count(total);
  if (pages <= 1) return null;
  return {
    text: `Seite ${page} von ${pages}`,
    prev: page > 1 ? Math.max(1, page - 1) : null,
    next: page < pages ? Math.min(pages, page + 1) : null,
  };
}

// --- undo ---------------------------------------------------------------------------------------

export function undo_confirm_text(a: Pick<ActionRecord, 'id' | 'subject_snap' | 'from_addr_snap'>): string {
  const subject = subject_text({ subject: a.subject_snap });
  const sender = a.from_addr_snap || 'unbekannt';
  return (
    `Aktion #${a.id} rückgängig machen?\n` +
    `„${subject}" von ${sender} wird aus der Quarantäne zurück in den Ursprungsordner verschoben.`
  );
}

export const UNDO_NETWORK_ERROR = 'Netzwerkfehler beim Undo.';

const UNDO_REFUSALS: Record<string, string> = {
  undo_expired: 'Undo-Fenster (24h) für diese Aktion ist abgelaufen.',
  not_undoable: 'Diese Aktion kann nicht rückgängig gemacht werden.',
  already_undone_or_failed: 'Diese Aktion kann nicht rückgängig gemacht werden.',
  target_uid_unknown: 'Die Mail wurde inzwischen manuell gelöscht — Undo nicht mehr möglich.',
  find_target_failed: 'Die Mail wurde inzwischen manuell gelöscht — Undo nicht mehr möglich.',
};

export function undo_outcome(res: ServiceResponse, id: number): Outcome {
  if (succeeded(res)) return { ok: true, text: `Aktion #${id} rückgängig gemacht.` };
  const code = error_code(res);
  return { ok: false, text: own(UNDO_REFUSALS, code) ?? `Undo fehlgeschlagen: ${code}` };
}
