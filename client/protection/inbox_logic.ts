// Pure rules of the inbox list: which rows show, what the head and chips say, and which text an
// answer of the service turns into. The view only wires these to state and markup.
import { body_field, error_code, is_ok, succeeded } from '../core/api';
import { verdict_badge as core_verdict_badge } from '../core/format';
import type { BadgeTone } from '../core/format';
import type { ServiceResponse } from '../core/transport';

/** The message fields the inbox reads; records from the service may carry more. */
export interface InboxMessage {
  id: number;
  from_addr?: string | null;
  from_name?: string | null;
  subject?: string | null;
  scan_verdict?: string | null;
  scan_score?: unknown;
  quarantine_action_id?: unknown;
  received_at?: unknown;
  date_hdr?: unknown;
  fetched_at?: unknown;
}

export interface InboxAccount {
  id: number;
  label?: string | null;
  host?: string | null;
  status?: string | null;
}

/** Lower-cased sender addresses and domains that one kind of rule names. */
export interface SenderSet {
  addresses: Set<string>;
  domains: Set<string>;
}

export interface SenderSets {
  blocked: SenderSet;
  safe: SenderSet;
}

export function empty_sender_set(): SenderSet {
  return { addresses: new Set(), domains: new Set() };
}

export function empty_sender_sets(): SenderSets {
  return { blocked: empty_sender_set(), safe: empty_sender_set() };
}

/**
 * Builds the blocked and safe sets from the customer's rules. Only address and domain rules take
 * part: the "contains" rules cannot be decided from the address alone, so they hide nothing here.
 */
export function sender_sets_from_rules(rules: unknown): SenderSets {
  const sets = empty_sender_sets();
  if (!Array.isArray(rules)) return sets;
  for (const rule of rules) {
    if (!rule || typeof rule !== 'object') continue;
    const { kind, match_type, pattern } = rule as Record<string, unknown>;
    // An empty pattern would make the domain set match "user@" addresses; treat it as missing.
    if (typeof pattern !== 'string' || pattern === '') continue;
    const target = kind === 'blacklist' ? sets.blocked : kind === 'whitelist' ? sets.safe : null;
    if (!target) continue;
    if (match_type === 'from_addr') target.addresses.add(pattern.toLowerCase());
    else if (match_type === 'from_domain') target.domains.add(pattern.toLowerCase());
  }
  return sets;
}

/** Whether a sender address matches a set: the whole address, else the text after the last "@". */
export function sender_matches(from_addr: unknown, set: SenderSet): boolean {
  if (typeof from_addr !== 'string' || from_addr === '') return false;
  const addr = from_addr.toLowerCase();
  if (set.addresses.has(addr)) return true;
  const at = addr.lastIndexOf('@');
  if (at < 0) return false;
  return set.domains.has(addr.slice(at + 1));
}

/** A copy of the set with one more address, so state updates stay immutable. */
export function with_safe_address(sets: SenderSets, address: string): SenderSets {
  const addresses = new Set(sets.safe.addresses);
  addresses.add(address);
  return { blocked: sets.blocked, safe: { addresses, domains: sets.safe.domains } };
}

export function is_quarantined(msg: Pick<InboxMessage, 'quarantine_action_id'>): boolean {
  const v = msg.quarantine_action_id;
  return v !== null && v !== undefined && v !== '' && v !== 0 && v !== false;
}

export interface PageView<M extends InboxMessage = InboxMessage> {
  visible: M[];
  quarantinedCount: number;
  blockedCount: number;
}

export function page_view<M extends InboxMessage>(
  page: readonly M[],
  blocked: SenderSet,
  showQuarantined: boolean,
  showBlocked: boolean,
): PageView<M> {
  let quarantinedCount = 0;
  let blockedCount = 0;
  const visible: M[] = [];
  for (const m of page) {
    const q = is_quarantined(m);
    const b = sender_matches(m.from_addr, blocked);
    if (q) quarantinedCount++;
    if (b) blockedCount++;
    if ((q && !showQuarantined) || (b && !showBlocked)) continue;
    visible.push(m);
  }
  return { visible, quarantinedCount, blockedCount };
}

/** The count line as its plain lead and the subtle pieces that follow it. */
export interface CountLine {
  lead: string;
  subtle: string[];
}

export function count_line(
  view: PageView,
  showQuarantined: boolean,
  showBlocked: boolean,
  active: InboxAccount | undefined,
): CountLine {
  const n = view.visible.length;
  const lead = n === 0 ? 'keine Nachrichten' : n === 1 ? '1 Nachricht' : `${n} Nachrichten`;
  const subtle: string[] = [];
  if (!showQuarantined && view.quarantinedCount > 0) {
    subtle.push(` · ${view.quarantinedCount} in Quarantäne versteckt`);
  }
  if (!showBlocked && view.blockedCount > 0) {
    subtle.push(` · ${view.blockedCount} von blockierten Absendern`);
  }
  if (active) subtle.push(` · ${account_short_name(active)}`);
  return { lead, subtle };
}

function account_short_name(a: InboxAccount): string {
  return (a.label || a.host || '') as string;
}

/** A toggle chip's label (the theme's chip adds " ✓" while on) and its tooltip. */
export interface ChipText {
  label: string;
  title: string;
}

export function quarantine_chip(count: number, on: boolean): ChipText {
  return {
    label: `🛡 Quar. (${count})`,
    title: on
      ? `${count} Quarantaene-Mails aktuell sichtbar — Klick zum Ausblenden`
      : `${count} Quarantaene-Mails aktuell versteckt — Klick zum Einblenden`,
  };
}

export function blocked_chip(count: number, on: boolean): ChipText {
  return {
    label: `⛔ Blockiert (${count})`,
    title: on
      ? `${count} Mails blockierter Absender aktuell sichtbar — Klick zum Ausblenden`
      : `${count} Mails blockierter Absender aktuell versteckt — Klick zum Einblenden`,
  };
}

/** The subtle line of the all-hidden state. */
export function all_hidden_hint(view: PageView): string {
  let s = '';
  if (view.quarantinedCount > 0) s += `${view.quarantinedCount} in Quarantäne · `;
  if (view.blockedCount > 0) s += `${view.blockedCount} von blockierten Absendern · `;
  return s + 'klick oben rechts auf „…anzeigen", um sie einzublenden.';
}

export interface AccountTab {
  name: string;
  /** "(status)" when the mailbox is not active, else empty. */
  status: string;
  title: string;
}

export function account_tab(a: InboxAccount): AccountTab {
  const name = a.label || a.host || `Konto #${a.id}`;
  const status = a.status && a.status !== 'active' ? `(${a.status})` : '';
  return { name, status, title: a.host || '' };
}

export function display_name(m: Pick<InboxMessage, 'from_name' | 'from_addr'>): string {
  return m.from_name || m.from_addr || 'Unbekannter Absender';
}

export function subject_text(m: Pick<InboxMessage, 'subject'>): string {
  return m.subject || '(kein Betreff)';
}

export interface VerdictBadge {
  tone: BadgeTone;
  text: string;
  /** "· {score}" when the message is rated and has a positive score. */
  score: string | null;
}

export function verdict_badge(m: Pick<InboxMessage, 'scan_verdict' | 'scan_score'>): VerdictBadge {
  const v = typeof m.scan_verdict === 'string' ? m.scan_verdict : '';
  const { tone, label } = core_verdict_badge(v);
  const s = m.scan_score;
  const score = v !== '' && typeof s === 'number' && Number.isFinite(s) && s > 0 ? `· ${s}` : null;
  return { tone, text: label, score };
}

/** The time field the row's age is taken from: the first one that is set. */
export function row_time(m: Pick<InboxMessage, 'received_at' | 'date_hdr' | 'fetched_at'>): unknown {
  for (const v of [m.received_at, m.date_hdr, m.fetched_at]) {
    if (v !== null && v !== undefined && v !== '') return v;
  }
  return null;
}

export function offers_mark_safe(m: InboxMessage, safe: SenderSet): boolean {
  const v = m.scan_verdict;
  if (v !== 'dangerous' && v !== 'suspicious') return false;
  if (!m.from_addr) return false;
  return !sender_matches(m.from_addr, safe);
}

/** The address a mark-as-safe rule is made for; empty means there is none. */
export function mark_safe_address(m: Pick<InboxMessage, 'from_addr'>): string {
  return typeof m.from_addr === 'string' ? m.from_addr.trim().toLowerCase() : '';
}

export function mark_safe_confirm_text(address: string): string {
  return (
    `${address} als sicher eintragen?\n\n` +
    'Kuenftige Mails dieses Absenders werden nicht mehr als gefaehrlich/verdaechtig markiert. ' +
    'Bereits vorhandene Mails bleiben unveraendert.'
  );
}

export function mark_safe_note(messageId: number): string {
  return `Aus Inbox-Zeile ${messageId}`;
}

/** An answered call as the views see it. */
export type Answer = ServiceResponse;

/** The answer's `error` code, else "HTTP {status}". */
export function error_or_status(a: Answer): string {
  return error_code(a);
}

function count_of(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

export type Outcome = { ok: true; text: string } | { ok: false; text: string };

export function pull_outcome(a: Answer): Outcome {
  if (!succeeded(a)) {
    return { ok: false, text: `Abholen fehlgeschlagen: ${error_or_status(a)}` };
  }
  const fetched = count_of(body_field(a.body, 'fetched'));
  const scanned = count_of(body_field(a.body, 'scanned'));
  const duplicates = count_of(body_field(a.body, 'duplicates'));
  let text = `Abgeholt: +${fetched} neu · ${duplicates} ${duplicates === 1 ? 'Duplikat' : 'Duplikate'}`;
  if (fetched > 0) text += ` · ${scanned} gescannt`;
  return { ok: true, text };
}

export const PULL_NETWORK_ERROR = 'Netzwerkfehler beim Abholen.';
export const MARK_SAFE_NETWORK_ERROR = 'Netzwerkfehler beim Anlegen der Whitelist-Regel.';
export const NETWORK_ERROR = 'Netzwerkfehler.';

export function mark_safe_outcome(a: Answer, address: string): Outcome {
  if (succeeded(a, true)) {
    return {
      ok: true,
      text: `${address}: als sicher eingetragen — kuenftige Mails werden nicht mehr markiert.`,
    };
  }
  if (a.status === 402) {
    return {
      ok: false,
      text: 'Regel-Limit erreicht — im aktuellen Plan koennen keine weiteren Regeln angelegt werden.',
    };
  }
  return { ok: false, text: `Regel-Anlage fehlgeschlagen: ${error_or_status(a)}` };
}

/** The items of a message list answer; a body without a list counts as an empty page. */
export function page_items<M = InboxMessage>(body: unknown): M[] {
  const items = body_field(body, 'items');
  return Array.isArray(items) ? (items as M[]) : [];
}

/** The rules of a rule list answer, or null when the answer must not change the sender sets. */
export function rule_items(a: Answer): unknown[] | null {
  if (!succeeded(a)) return null;
  const items = body_field(a.body, 'items');
  return Array.isArray(items) ? items : [];
}

/** The mailboxes of an account list answer; anything but a success is an empty list. */
export function account_items(a: Answer): InboxAccount[] {
  if (!is_ok(a.body)) return [];
  const items = body_field(a.body, 'items');
  return Array.isArray(items) ? (items as InboxAccount[]) : [];
}
