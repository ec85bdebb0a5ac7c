// Pure rules of the sender list: the filter and its query, what a row shows and offers, the
// questions asked before an action and the texts its answer turns into. The newsletter view shares
// the blocking answer and the count pieces of a clean-up.
import { count_text, format_time, plural } from '../core/format';
import type { BadgeTone, Tone } from '../theme/looks';
import type { Loaded } from '../core/hooks';
import { body_field, created, error_code, list_answered, read_list, read_sender, server_error_text, succeeded } from '../core/records';
import type { Outcome, SenderEntry, ServiceResponse } from '../core/records';
import type { SenderVerdictFilter } from '../core/api';

// --- filter and query ---------------------------------------------------------------------------

export interface SenderFilter {
  verdict: SenderVerdictFilter | '';
  newsletters_only: boolean;
  /** As typed: never trimmed. */
  search: string;
}

export const NO_FILTER: SenderFilter = { verdict: '', newsletters_only: false, search: '' };

/** The verdict select's choices, in their order. */
export const VERDICT_CHOICES: ReadonlyArray<{ value: SenderVerdictFilter | ''; text: string }> = [
  { value: '', text: 'Alle Verdicts' },
  { value: 'clean', text: 'nur sauber' },
  { value: 'suspicious', text: 'nur verdächtig' },
  { value: 'dangerous', text: 'nur gefährlich' },
  { value: 'risky', text: 'verdächtig + gefährlich' },
  { value: 'unscanned', text: 'ungeprüft' },
];

export function verdict_choice(value: string): SenderVerdictFilter | '' {
  return VERDICT_CHOICES.find((c) => c.value === value)?.value ?? '';
}

export const PER_PAGE = 100;

/** The list request of `list_senders` for a mailbox (none: 0) and a filter. */
export function sender_query(account_id: number | null, f: SenderFilter) {
  return {
    account_id: account_id ?? 0,
    page: 1,
    per_page: PER_PAGE,
    verdict: f.verdict,
    unsub_only: f.newsletters_only,
    q: f.search,
  };
}

/** Everything the list depends on, as the loader's key: a change of any part loads anew. */
export function list_key(account_id: number | null, f: SenderFilter): string {
  return JSON.stringify([account_id ?? 0, f.verdict, f.newsletters_only, f.search]);
}

// --- the list -----------------------------------------------------------------------------------

export interface SenderPage {
  items: SenderEntry[];
  total: number;
}

/** A list answer: the rows and the total, or the server error with the shown list kept. */
export function senders_loaded(res: ServiceResponse): Loaded<SenderPage> {
  if (!list_answered(res)) return { error: server_error_text(res) };
  return { data: read_list(res.body, read_sender) };
}

/** The page head's count: "keine", "{n} Absender", or "{n} von {total} Absender" when paged. */
export function count_head(page: SenderPage): string {
  if (page.total === 0) return 'keine';
  const n = page.items.length;
  return page.total > n ? `${n} von ${page.total} Absender` : `${n} Absender`;
}

export const EMPTY_TEXT = 'Keine Absender im aktuellen Filter.';

// --- a row --------------------------------------------------------------------------------------

export function display_name(s: SenderEntry): string {
  return s.latest_from_name || s.from_addr;
}

export interface RowBadge {
  text: string;
  tone: BadgeTone;
}

export function sender_badges(s: SenderEntry): RowBadge[] {
  const out: RowBadge[] = [];
  if (s.sender_blocked) out.push({ text: 'blockiert', tone: 'dangerous' });
  if (s.sender_whitelisted) out.push({ text: 'erlaubt', tone: 'clean' });
  if (s.sender_unsubscribed) out.push({ text: 'abgemeldet', tone: 'clean' });
  if (s.has_unsub && out.length === 0) out.push({ text: 'Newsletter', tone: 'neutral' });
  return out;
}

/** A piece of the facts line; `tone` names the colour the theme gives it. */
export interface Fact {
  text: string;
  tone?: Extract<Tone, 'err' | 'warn'>;
}

/** "14.03.25", a value that is no time shown as it comes. */
export const short_date = (v: SenderEntry['latest_at']) => format_time(v, 'date2', '');

export function sender_facts(s: SenderEntry): Fact[] {
  const out: Fact[] = [{ text: count_text(s.msg_count, 'Mail', 'Mails') }];
  if (s.dangerous_count > 0) out.push({ text: `· ${s.dangerous_count} gefährlich`, tone: 'err' });
  if (s.suspicious_count > 0) out.push({ text: `· ${s.suspicious_count} verdächtig`, tone: 'warn' });
  if (s.pending_count > 0) out.push({ text: `· ${s.pending_count} ungeprüft` });
  const date = short_date(s.latest_at);
  if (date !== '') out.push({ text: `· zuletzt: ${date}` });
  return out;
}

/** „subject" — or nothing without a subject. */
export function subject_line(s: SenderEntry): string | null {
  return s.latest_subject ? `„${s.latest_subject}"` : null;
}

export type SenderAction = 'block' | 'allow' | 'undo' | 'purge';

export interface RowButton {
  /** What the button does: set the rule, or lift the one there is. */
  does: 'block' | 'allow' | 'lift';
  label: string;
  title: string;
  /** Off because the other rule stands in the way. */
  blocked_by_other: boolean;
}

/** The first two buttons of a row: block or lift the block, allow or lift the allowance. */
export function rule_buttons(s: SenderEntry): [RowButton, RowButton] {
  const block: RowButton = s.sender_blocked
    ? { does: 'lift', label: '↺ Rückgängig', title: 'Blockierung aufheben (Blacklist-Regel löschen)', blocked_by_other: false }
    : {
        does: 'block',
        label: 'Blocken',
        title: s.sender_whitelisted ? 'Erst „Erlauben" aufheben, dann blockieren' : 'Sender zur Blacklist hinzufügen',
        blocked_by_other: s.sender_whitelisted,
      };
  const allow: RowButton = s.sender_whitelisted
    ? { does: 'lift', label: '↺ Rückgängig', title: 'Freigabe aufheben (Whitelist-Regel löschen)', blocked_by_other: false }
    : {
        does: 'allow',
        label: 'Erlauben',
        title: s.sender_blocked ? 'Erst „Blocken" aufheben, dann erlauben' : 'Sender in Whitelist aufnehmen',
        blocked_by_other: s.sender_blocked,
      };
  return [block, allow];
}

/** Whether a button of the row shows the busy form for the running action. */
export function shows_busy(does: RowButton['does'] | 'purge', running: SenderAction | null): boolean {
  if (running === null) return false;
  return running === (does === 'lift' ? 'undo' : does);
}

// --- questions ----------------------------------------------------------------------------------

export function block_question(s: SenderEntry): string {
  return [
    `Absender ${s.from_addr} blockieren?`,
    'Blacklist-Regel wird angelegt. Künftige Mails werden als gefährlich eingestuft und (bei aktivierter Auto-Quarantäne) direkt aussortiert.',
    s.msg_count === 1 ? 'Die bereits vorhandene Mail bleibt unverändert.' : `Bereits vorhandene ${count_text(s.msg_count, 'Mail', 'Mails')} bleiben unverändert.`,
  ].join('\n\n');
}

export function allow_question(s: SenderEntry): string {
  return [
    `Absender ${s.from_addr} als sicher einstufen?`,
    'Whitelist-Regel wird angelegt. Künftige Mails werden vom Scanner nicht mehr als gefährlich markiert; Bestehendes bleibt unverändert.',
  ].join('\n\n');
}

export type LiftKind = 'block' | 'allow';

export function lift_word(kind: LiftKind): string {
  return kind === 'block' ? 'Blockierung' : 'Freigabe';
}

/** The rule a lift deletes, or null when the row names none. */
export function lift_rule_id(s: SenderEntry, kind: LiftKind): number | null {
  return kind === 'block' ? s.block_rule_id : s.whitelist_rule_id;
}

export const NO_RULE_ERROR = 'Keine Regel gefunden — bereits entfernt?';

export function lift_question(s: SenderEntry, kind: LiftKind): string {
  return [
    `${lift_word(kind)} für ${s.from_addr} aufheben?`,
    'Die entsprechende Regel wird gelöscht. Bereits verarbeitete Mails bleiben unverändert.',
  ].join('\n\n');
}

/** The body of the allow request. */
export function allow_rule(s: SenderEntry) {
  return { kind: 'whitelist' as const, match_type: 'from_addr' as const, pattern: s.from_addr, note: 'Aus Absender-Liste' };
}

// --- answers ------------------------------------------------------------------------------------

const num_field = (res: ServiceResponse, key: string): number | null => {
  const v = body_field(res.body, key);
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
};

/** "{n} {word}" for each count that is present and not 0, in the given order. */
export function count_pieces(pairs: ReadonlyArray<readonly [number | null, string]>): string[] {
  return pairs.filter(([n]) => n !== null && n !== 0).map(([n, word]) => `${n} ${word}`);
}

export function read_count(res: ServiceResponse, key: string): number | null {
  return num_field(res, key);
}

/** The blocking answer: its two success texts differ between the newsletter and the sender view. */
export function block_outcome(res: ServiceResponse, texts: { existed: string; blocked: string }): Outcome {
  if (!succeeded(res)) return { ok: false, text: `Blockieren fehlgeschlagen: ${error_code(res)}` };
  return { ok: true, text: body_field(res.body, 'existed') === true ? texts.existed : texts.blocked };
}

export function sender_block_outcome(res: ServiceResponse, address: string): Outcome {
  return block_outcome(res, { existed: `${address}: Regel existierte bereits.`, blocked: `${address}: blockiert.` });
}

/** The plan-limit text of a 402 answer, or null for any other answer. */
export function plan_limit(res: ServiceResponse, text: (used: string, limit: string) => string): string | null {
  if (res.status !== 402 || body_field(res.body, 'error') !== 'plan_limit_reached') return null;
  const shown = (key: string) => {
    const v = body_field(res.body, key);
    return typeof v === 'number' || typeof v === 'string' ? String(v) : '?';
  };
  return text(shown('used'), shown('limit'));
}

export function allow_outcome(res: ServiceResponse, address: string): Outcome {
  if (created(res)) return { ok: true, text: `${address}: erlaubt.` };
  const limit = plan_limit(res, (used, max) => `Free-Plan-Limit erreicht: ${used} von ${max} Regeln in Nutzung. Upgrade im „Konto"-Tab.`);
  return { ok: false, text: limit ?? `Erlauben fehlgeschlagen: ${error_code(res)}` };
}

export function lift_outcome(res: ServiceResponse, address: string, kind: LiftKind): Outcome {
  if (succeeded(res)) return { ok: true, text: `${address}: ${lift_word(kind)} aufgehoben.` };
  // The rule is gone either way.
  if (res.status === 404) return { ok: true, text: `${address}: Regel war bereits entfernt.` };
  return { ok: false, text: `Aufheben fehlgeschlagen: ${error_code(res)}` };
}

export function purge_outcome(res: ServiceResponse, address: string): Outcome {
  if (!succeeded(res)) return { ok: false, text: `Purge fehlgeschlagen: ${error_code(res)}` };
  const pieces = count_pieces([
    [num_field(res, 'moved') ?? num_field(res, 'deleted'), 'gelöscht'],
    [num_field(res, 'skipped'), 'übersprungen'],
    [num_field(res, 'failed'), 'fehlgeschlagen'],
  ]);
  return { ok: true, text: `${address}: ${pieces.length ? pieces.join(', ') : 'erledigt'}.` };
}

// --- the purge dialog ---------------------------------------------------------------------------

/** "1 in einem anderen Postfach", "3 in anderen Postfächern": the part of a clean-up outside the listed mailbox. */
export function elsewhere_words(n: number): string {
  return n === 1 ? '1 in einem anderen Postfach' : `${n} in anderen Postfächern`;
}

export function purge_title(s: SenderEntry): string {
  const n = s.purge.total;
  return n === null ? 'Alle Mails vernichten?' : `${count_text(n, 'Mail', 'Mails')} vernichten?`;
}

/**
 * The dialog's sentence around the address (bold mono) and "kein Papierkorb, kein Undo" (bold).
 * The number is what the service destroys, in every mailbox; the listed row counts one mailbox.
 */
export function purge_sentence(s: SenderEntry): { before: string; middle: string; strong: string; after: string } {
  const { total: n, elsewhere } = s.purge;
  const where = n === null ? ' in allen Postfächern' : elsewhere > 0 ? ` (davon ${elsewhere_words(elsewhere)})` : '';
  return {
    before: n === null ? 'Alle Mails von ' : `Alle ${n} ${plural(n, 'Mail', 'Mails')} von `,
    middle: `${where} werden per IMAP EXPUNGE endgültig entfernt — `,
    strong: 'kein Papierkorb, kein Undo',
    after: '.',
  };
}

export const PURGE_CHECK_LABEL = 'Ich habe verstanden, dass diese Aktion nicht rückgängig zu machen ist.';
