// Pure rules of the newsletter view: the unsubscribe badge and first button of a row, the questions
// asked before an action, what each answer of the service turns into, and the safety rule for
// newsletter senders that also send dangerous mail.
import { count_text, format_time, plural } from '../core/format';
import type { BadgeTone } from '../theme/looks';
import type { Loaded } from '../core/hooks';
import { body_field, error_code, is_object, list_answered, read_list, read_sender, read_subscription, server_error_text, succeeded } from '../core/records';
import type { Outcome, ServiceResponse, Subscription } from '../core/records';
import { block_outcome, count_pieces, plan_limit, read_count } from './senders_logic';

export const INFO_TEXT =
  'Pro Absender einmal klicken — Kivora versucht die Abmeldung automatisch. Bei „Aktion nötig" öffnet sich die Abmelde-Seite im Browser.';

// --- the list -----------------------------------------------------------------------------------

/** Newsletter senders of the mailbox with dangerous mail: lower-cased address → how many. */
export type DangerCounts = ReadonlyMap<string, number>;

export interface NewsletterPage {
  items: Subscription[];
  danger: DangerCounts;
}

const addr_key = (addr: string) => addr.trim().toLowerCase();

/** The dangerous newsletter senders from a sender-list answer; null when it gave none to read. */
export function danger_counts(res: ServiceResponse | null): DangerCounts | null {
  if (res === null || !list_answered(res)) return null;
  const out = new Map<string, number>();
  for (const s of read_list(res.body, read_sender).items) {
    if (s.dangerous_count > 0) out.set(addr_key(s.from_addr_lc || s.from_addr), s.dangerous_count);
  }
  return out;
}

/**
 * A list answer with the sender list's danger counts beside it. A failing subscription list keeps
 * what is shown; a failing sender list keeps the danger counts known so far, since forgetting them
 * would drop the warnings.
 */
export function newsletters_loaded(subs: ServiceResponse, senders: ServiceResponse | null): Loaded<NewsletterPage> {
  if (!list_answered(subs)) return { error: server_error_text(subs) };
  const items = read_list(subs.body, read_subscription).items;
  const danger = danger_counts(senders);
  return { data: (shown) => ({ items, danger: danger ?? shown?.danger ?? new Map() }) };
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

/** The badge of the last unsubscribe attempt, or null without one. */
export function unsub_badge(s: Subscription): { text: string; tone: BadgeTone } | null {
  const status = s.last_unsub?.api_status ?? '';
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

/** How many dangerous mails the sender has in this mailbox (0: a clean newsletter). */
export function danger_count(s: Subscription, danger: DangerCounts): number {
  return danger.get(addr_key(s.from_addr)) ?? 0;
}

/** Whether the row's first button asks first: a sender with dangerous mail, and something to click. */
export function asks_before_unsubscribe(s: Subscription, danger: DangerCounts): boolean {
  return danger_count(s, danger) > 0 && first_button(s) !== 'done';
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

export function danger_warning(s: Subscription, n: number): DangerWarning {
  return {
    title: 'Vorsicht: gefährliche Mails',
    paragraphs: [
      `${s.from_addr} hat ${count_text(n, 'Mail', 'Mails')} geschickt, die Kivora als gefährlich einstuft.`,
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
    return { does: 'open', url, outcome: { ok: true, text: `${address}: Abmelde-Seite im Browser geöffnet — dort noch bestätigen.` } };
  }
  if (body_field(res.body, 'reason') === 'endpoints_dead') return { does: 'offer_block' };
  if (body_field(res.body, 'already') === true) return { does: 'show', outcome: { ok: true, text: `${address}: bereits abgemeldet.` } };
  if (succeeded(res)) return { does: 'show', outcome: { ok: true, text: `${address}: abgemeldet.` } };
  return { does: 'show', outcome: { ok: false, text: unsubscribe_error(res) } };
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

export function purge_question(s: Subscription): string {
  const n = s.msg_count;
  return [
    `${n} ${plural(n, 'Newsletter-Mail', 'Newsletter-Mails')} von ${s.from_addr} in den Papierkorb verschieben und künftige Mails dieses Absenders automatisch aussortieren?`,
    'Mails bleiben im IMAP-Papierkorb wiederherstellbar.',
  ].join('\n\n');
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
