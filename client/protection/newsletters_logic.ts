// Pure rules of the newsletter view: the unsubscribe badge and first button of a row, the questions
// asked before an action, what each answer of the service turns into, and the safety rule for
// newsletter senders that also send dangerous mail.
import { count_text, format_time, plural } from '../core/format';
import type { BadgeTone } from '../theme/looks';
import type { Loaded } from '../core/hooks';
import { is_openable_url } from '../core/host';
import { body_field, error_code, is_object, list_answered, read_list, read_sender, read_subscription, server_error_text, succeeded } from '../core/records';
import type { Outcome, ServiceResponse, Subscription } from '../core/records';
import { block_outcome, count_pieces, elsewhere_words, plan_limit, read_count } from './senders_logic';

export const INFO_TEXT =
  'Pro Absender einmal klicken — Kivora versucht die Abmeldung automatisch. Bei „Aktion nötig" öffnet sich die Abmelde-Seite im Browser.';

// --- the list -----------------------------------------------------------------------------------

/** The newsletter rows; a failing answer keeps what is shown and gives the server error. */
export function newsletters_loaded(subs: ServiceResponse): Loaded<Subscription[]> {
  if (!list_answered(subs)) return { error: server_error_text(subs) };
  return { data: read_list(subs.body, read_subscription).items };
}

/** What the sender list says of a newsletter sender now: its dangerous mail and whether it is blocked. */
export interface SenderFacts {
  dangerous: number;
  blocked: boolean;
}

/**
 * The sender list's facts of the mailbox's newsletter senders, by lower-cased address. `complete`
 * says whether every newsletter sender was in the answer: only then does a missing one count as
 * clean rather than unknown.
 */
export interface NewsletterSenders {
  by_address: ReadonlyMap<string, SenderFacts>;
  complete: boolean;
}

/** The query of the facts beside the list: every newsletter sender of the mailbox, in one page. */
export const FACTS_PER_PAGE = 500;

const addr_key = (addr: string) => addr.trim().toLowerCase();

/** A sender-list answer as facts; a failing one keeps the facts known so far. */
export function sender_facts_loaded(res: ServiceResponse): Loaded<NewsletterSenders> {
  if (!list_answered(res)) return { error: server_error_text(res) };
  const { items, total } = read_list(res.body, read_sender);
  const by_address = new Map<string, SenderFacts>();
  for (const s of items) by_address.set(addr_key(s.from_addr_lc || s.from_addr), { dangerous: s.dangerous_count, blocked: s.sender_blocked });
  return { data: { by_address, complete: total <= items.length } };
}

/** The facts of one row's sender, or null while they are not known (not loaded, failed, or beyond the page). */
export function facts_of(s: Subscription, senders: NewsletterSenders | null): SenderFacts | null {
  if (senders === null) return null;
  return senders.by_address.get(addr_key(s.from_addr)) ?? (senders.complete ? { dangerous: 0, blocked: false } : null);
}

export function count_head(items: readonly Subscription[]): string {
  return items.length === 0 ? 'keine' : `${items.length} Absender`;
}

// --- a row --------------------------------------------------------------------------------------

const BADGES: Record<string, { text: string; tone: BadgeTone }> = {
  unsubscribed: { text: 'abgemeldet', tone: 'clean' },
  needs_manual: { text: 'Aktion nötig', tone: 'suspicious' },
  blocked: { text: 'blockiert', tone: 'dangerous' },
  failed: { text: 'fehlgeschlagen', tone: 'dangerous' },
  unknown: { text: 'ungeprüft', tone: 'neutral' },
  smtp_not_configured: { text: 'SMTP fehlt', tone: 'dangerous' },
};

/**
 * The badge of the last unsubscribe attempt, or null without one. A block shows as it stands now
 * when the sender list says (`blocked`): lifted in "Absender", the row is no longer "blockiert".
 */
export function unsub_badge(s: Subscription, blocked: boolean | null = null): { text: string; tone: BadgeTone } | null {
  let status = s.last_unsub?.api_status ?? '';
  if (status === 'blocked' && blocked === false) status = '';
  if (status === '' && blocked === true) status = 'blocked';
  if (status === '') return null;
  return Object.prototype.hasOwnProperty.call(BADGES, status) ? BADGES[status]! : { text: status, tone: 'neutral' };
}

export type FirstButton = 'done' | 'page' | 'unsubscribe';

export function first_button(s: Subscription): FirstButton {
  const lu = s.last_unsub;
  if (lu?.api_status === 'unsubscribed') return 'done';
  if (lu?.api_status === 'needs_manual' && lu.manual_url) return 'page';
  return 'unsubscribe';
}

export function display_name(s: Subscription): string {
  return s.from_name || s.from_addr;
}

export function facts_line(s: Subscription): string {
  const date = format_time(s.latest_at, 'date2', '');
  return count_text(s.msg_count, 'Mail', 'Mails') + (date !== '' ? ` · letzte: ${date}` : '');
}

// --- the safety rule ----------------------------------------------------------------------------

/**
 * Whether the row's first button asks first: there is something to click, and the sender sends
 * dangerous mail or nobody could check (`danger` null). Without the check the guard stays shut.
 */
export function asks_before_unsubscribe(s: Subscription, danger: number | null): boolean {
  return first_button(s) !== 'done' && (danger === null || danger > 0);
}

export const DANGER_BADGE = 'gefährliche Mails';

export function danger_badge_title(n: number): string {
  return `${n} ${plural(n, 'gefährliche Mail', 'gefährliche Mails')} dieses Absenders in diesem Postfach`;
}

export interface DangerWarning {
  title: string;
  paragraphs: string[];
  /** The button that goes ahead anyway. */
  proceed: string;
}

/** The warning before unsubscribing; `n` null: the sender list could not say whether the sender is dangerous. */
export function danger_warning(s: Subscription, n: number | null): DangerWarning {
  return {
    title: n === null ? 'Vorsicht: Absender nicht geprüft' : 'Vorsicht: gefährliche Mails',
    paragraphs: [
      n === null
        ? `Ob ${s.from_addr} gefährliche Mails geschickt hat, konnte gerade nicht geprüft werden.`
        : `${s.from_addr} hat ${count_text(n, 'Mail', 'Mails')} geschickt, die Kivora als gefährlich einstuft.`,
      'Abmelde-Links in Phishing-Mails bestätigen dem Absender nur, dass deine Adresse gelesen wird — danach kommt oft noch mehr davon.',
      'Sicherer ist „Blocken": Kivora legt eine Blacklist-Regel an, künftige Mails dieses Absenders werden als gefährlich eingestuft.',
    ],
    proceed: first_button(s) === 'page' ? 'Trotzdem öffnen' : 'Trotzdem abmelden',
  };
}

// --- unsubscribing ------------------------------------------------------------------------------

/** The sender's page an answer asks to open: `manual_url`, else the one inside `api`. */
export function page_url(res: ServiceResponse): string | null {
  const top = body_field(res.body, 'manual_url');
  if (typeof top === 'string' && top !== '') return top;
  const api = body_field(res.body, 'api');
  const inner = is_object(api) ? api.manual_url : undefined;
  return typeof inner === 'string' && inner !== '' ? inner : null;
}

const UNSUB_ERRORS: Record<string, string> = {
  smtp_not_configured: 'SMTP im Server nicht konfiguriert — Mailto-Unsub nicht möglich.',
  rate_limited: 'Zu viele Versuche. Bitte gleich nochmal.',
  endpoints_dead: 'Abmelde-URLs des Anbieters sind nicht erreichbar.',
  no_unsub_header: 'Keine List-Unsubscribe-Angabe in dieser Nachricht.',
};

export function unsubscribe_error(res: ServiceResponse): string {
  const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : null);
  const key = text(body_field(res.body, 'error')) ?? text(body_field(res.body, 'reason'));
  if (key === null) return `Abmelden fehlgeschlagen (HTTP ${res.status}).`;
  return Object.prototype.hasOwnProperty.call(UNSUB_ERRORS, key) ? UNSUB_ERRORS[key]! : `Abmelden fehlgeschlagen (${key}).`;
}

/** What an unsubscribe answer asks the view to do. */
export type UnsubscribeResult =
  | { does: 'show'; outcome: Outcome }
  | { does: 'open'; url: string; outcome: Outcome }
  | { does: 'offer_block' };

export function unsubscribe_result(res: ServiceResponse, address: string): UnsubscribeResult {
  const limit = plan_limit(
    res,
    (used, max) =>
      `Free-Plan-Limit erreicht: ${used} von ${max} Abmeldungen in diesem Monat verbraucht. Upgrade auf Solo/Plus/Pro (unbegrenzt) im „Konto"-Tab.`,
  );
  if (limit !== null) return { does: 'show', outcome: { ok: false, text: limit } };
  const url = page_url(res);
  if (body_field(res.body, 'needs_manual') === true && url !== null) {
    if (!is_openable_url(url)) return { does: 'show', outcome: { ok: false, text: unsafe_page_text(address) } };
    return { does: 'open', url, outcome: { ok: true, text: `${address}: Abmelde-Seite im Browser geöffnet — dort noch bestätigen.` } };
  }
  if (body_field(res.body, 'reason') === 'endpoints_dead') return { does: 'offer_block' };
  if (body_field(res.body, 'already') === true) return { does: 'show', outcome: { ok: true, text: `${address}: bereits abgemeldet.` } };
  if (succeeded(res)) return { does: 'show', outcome: { ok: true, text: `${address}: abgemeldet.` } };
  return { does: 'show', outcome: { ok: false, text: unsubscribe_error(res) } };
}

/** The page the service names is nothing a browser may be handed (a `javascript:` address, say). */
export function unsafe_page_text(address: string): string {
  return `${address}: Die Abmelde-Seite konnte nicht geöffnet werden — ihre Adresse ist unsicher.`;
}

export function dead_link_question(address: string): string {
  return [
    `Absender ${address} lässt sich nicht mehr regulär abmelden — die Abmelde-URL ist tot.`,
    'Direkt blockieren? Es wird eine Blacklist-Regel angelegt; bestehende Mails bleiben.',
  ].join('\n\n');
}

export function dead_link_declined(address: string): Outcome {
  return { ok: true, text: `${address}: Abmelden nicht möglich (endpoints_dead).` };
}

export const UNSUBSCRIBE_NETWORK_ERROR = 'Netzwerkfehler beim Abmelden.';

// --- deleting all newsletter mails --------------------------------------------------------------

/**
 * The question before "Alle löschen". The number is what the service moves, in every mailbox (the
 * row's count is the listed mailbox's); where some lie elsewhere, the question says how many.
 */
export function purge_question(s: Subscription): string {
  const { total: n, elsewhere } = s.purge;
  const what = n === null ? `Alle Newsletter-Mails von ${s.from_addr} in allen Postfächern` : `${n} ${plural(n, 'Newsletter-Mail', 'Newsletter-Mails')} von ${s.from_addr}`;
  const lines = [`${what} in den Papierkorb verschieben und künftige Mails dieses Absenders automatisch aussortieren?`];
  if (n !== null && elsewhere > 0) lines.push(`Davon ${elsewhere === 1 ? 'liegt' : 'liegen'} ${elsewhere_words(elsewhere)}.`);
  lines.push('Mails bleiben im IMAP-Papierkorb wiederherstellbar.');
  return lines.join('\n\n');
}

/**
 * The purge answer. A failing answer (status 400 or above, or one without any count) is an error
 * with the service's code: read for its counts alone it would claim "keine Änderung".
 */
export function purge_outcome(res: ServiceResponse, address: string): Outcome {
  const moved = read_count(res, 'moved');
  const skipped = read_count(res, 'skipped');
  const failed = read_count(res, 'failed');
  if (res.status >= 400 || (moved === null && skipped === null && failed === null)) {
    return { ok: false, text: `Löschen fehlgeschlagen: ${error_code(res)}` };
  }
  const pieces = count_pieces([
    [moved, 'verschoben'],
    [skipped, 'übersprungen'],
    [failed, 'fehlgeschlagen'],
  ]);
  const rule = body_field(res.body, 'rule_id');
  const has_rule = rule !== undefined && rule !== null && rule !== false && rule !== '';
  return { ok: true, text: `${address}: ${pieces.length ? pieces.join(', ') : 'keine Änderung'}${has_rule ? ' · Auto-Regel aktiv' : ''}` };
}

export const PURGE_NETWORK_ERROR = 'Netzwerkfehler beim Löschen.';

// --- blocking -----------------------------------------------------------------------------------

export function block_question(address: string): string {
  return [
    `Absender ${address} blockieren?`,
    'Kivora legt eine Blacklist-Regel an. Künftige Mails dieses Absenders werden als gefährlich eingestuft und (bei aktivierter Auto-Quarantäne) direkt aussortiert.',
    'Bereits vorhandene Mails bleiben unverändert.',
  ].join('\n\n');
}

export function newsletter_block_outcome(res: ServiceResponse, address: string): Outcome {
  return block_outcome(res, { existed: `${address}: Regel existiert bereits.`, blocked: `${address}: blockiert (Regel angelegt).` });
}

export const BLOCK_NETWORK_ERROR = 'Netzwerkfehler beim Blockieren.';
