// Pure rules of the inbox list: which rows show, what the head and chips say, and which text an
// answer of the service turns into. The view only wires these to state and markup.
import { account_status_badge, verdict_badge as look_of_verdict, type BadgeTone } from '../theme/looks';
import { count_text, row_name, sender_name, subject_text } from '../core/format';
import type { Loaded } from '../core/hooks';
import { created, error_code, is_quarantined, list_answered, read_list, read_message, read_pull_counts, read_rule, server_error_text, succeeded } from '../core/records';
import type { Account, Message, Outcome, Rule, ServiceResponse, ServiceTime } from '../core/records';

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
export function sender_sets_from_rules(rules: readonly Rule[]): SenderSets {
  const sets = empty_sender_sets();
  for (const { kind, match_type, pattern } of rules) {
    // An empty pattern would make the domain set match "user@" addresses; treat it as missing.
    if (pattern === '') continue;
    const target = kind === 'blacklist' ? sets.blocked : kind === 'whitelist' ? sets.safe : null;
    if (!target) continue;
    if (match_type === 'from_addr') target.addresses.add(pattern.toLowerCase());
    else if (match_type === 'from_domain') target.domains.add(pattern.toLowerCase());
  }
  return sets;
}

/** Whether a sender address matches a set: the whole address, else the text after the last "@". */
export function sender_matches(from_addr: string, set: SenderSet): boolean {
  if (from_addr === '') return false;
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

export interface PageView {
  visible: Message[];
  quarantinedCount: number;
  blockedCount: number;
}

export function page_view(
  page: readonly Message[],
  blocked: SenderSet,
  showQuarantined: boolean,
  showBlocked: boolean,
): PageView {
  let quarantinedCount = 0;
  let blockedCount = 0;
  const visible: Message[] = [];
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
  active: Account | undefined,
): CountLine {
  const n = view.visible.length;
  const lead = n === 0 ? 'keine Nachrichten' : n === 1 ? '1 Nachricht' : `${n} Nachrichten`;
  const subtle: string[] = [];
  if (!showQuarantined && view.quarantinedCount > 0) {
    subtle.push(` · ${view.quarantinedCount} in Quarantäne versteckt`);
  }
  if (!showBlocked && view.blockedCount > 0) {
    subtle.push(` · ${count_text(view.blockedCount, 'Mail', 'Mails')} von blockierten Absendern`);
  }
  if (active) subtle.push(` · ${account_short_name(active)}`);
  return { lead, subtle };
}

function account_short_name(a: Account): string {
  return a.label || a.host;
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
      ? `${count_text(count, 'Quarantäne-Mail', 'Quarantäne-Mails')} aktuell sichtbar — Klick zum Ausblenden`
      : `${count_text(count, 'Quarantäne-Mail', 'Quarantäne-Mails')} aktuell versteckt — Klick zum Einblenden`,
  };
}

export function blocked_chip(count: number, on: boolean): ChipText {
  return {
    label: `⛔ Blockiert (${count})`,
    title: on
      ? `${count_text(count, 'Mail', 'Mails')} blockierter Absender aktuell sichtbar — Klick zum Ausblenden`
      : `${count_text(count, 'Mail', 'Mails')} blockierter Absender aktuell versteckt — Klick zum Einblenden`,
  };
}

/** The subtle line of the all-hidden state. */
export function all_hidden_hint(view: PageView): string {
  let s = '';
  if (view.quarantinedCount > 0) s += `${view.quarantinedCount} in Quarantäne · `;
  if (view.blockedCount > 0) s += `${count_text(view.blockedCount, 'Mail', 'Mails')} von blockierten Absendern · `;
  return s + 'klick oben rechts auf „…anzeigen", um sie einzublenden.';
}

export interface AccountTab {
  name: string;
  /** "(status)" when the mailbox is not active, else empty. */
  status: string;
  title: string;
}

export function account_tab(a: Account): AccountTab {
  const name = a.label || a.host || `Konto #${a.id}`;
  const status = a.status && a.status !== 'active' ? `(${account_status_badge(a.status).label})` : '';
  return { name, status, title: a.host || '' };
}

export interface MailboxHealth {
  text: string;
  /** The last connection test's message; may be empty. */
  detail: string;
}

/**
 * The warning above the list when the active mailbox reports an error or its last connection test
 * failed — new mail of that mailbox may not arrive; null for a healthy mailbox.
 */
export function mailbox_health(a: Account | undefined): MailboxHealth | null {
  if (!a) return null;
  const name = account_tab(a).name;
  const detail = a.last_test_detail.trim();
  if (a.status === 'error') return { text: `Postfach „${name}" meldet einen Fehler`, detail };
  if (a.last_test_ok === 0) return { text: `Letzter Verbindungstest von „${name}" fehlgeschlagen`, detail };
  return null;
}

export interface VerdictBadge {
  tone: BadgeTone;
  text: string;
  /** "· {score}" when the message is rated and has a positive score. */
  score: string | null;
}

export function verdict_badge(m: Pick<Message, 'scan_verdict' | 'scan_score'>): VerdictBadge {
  const v = m.scan_verdict;
  const { tone, label } = look_of_verdict(v);
  const s = m.scan_score;
  const score = v !== '' && s !== null && s > 0 ? `· ${s}` : null;
  return { tone, text: label, score };
}

/** The row's one accessible name: sender, subject, verdict and score, and the marks it shows. */
export function message_row_name(
  m: Pick<Message, 'from_name' | 'from_addr' | 'subject' | 'scan_verdict' | 'scan_score'>,
  marks: { safe?: boolean; quarantined?: boolean; blocked?: boolean } = {},
): string {
  const badge = verdict_badge(m);
  const score = m.scan_verdict !== '' && m.scan_score !== null && m.scan_score > 0 ? `Score ${m.scan_score}` : null;
  return row_name(sender_name(m), subject_text(m), [
    badge.text,
    score,
    marks.safe && 'Absender sicher',
    marks.quarantined && 'in Quarantäne',
    marks.blocked && 'Absender blockiert',
  ]);
}

/** The time field the row's age is taken from: the first one that is set. */
export function row_time(m: Pick<Message, 'received_at' | 'date_hdr' | 'fetched_at'>): ServiceTime {
  for (const v of [m.received_at, m.date_hdr, m.fetched_at]) {
    if (v !== null && v !== undefined && v !== '') return v;
  }
  return null;
}

export function offers_mark_safe(m: Pick<Message, 'scan_verdict' | 'from_addr'>, safe: SenderSet): boolean {
  const v = m.scan_verdict;
  if (v !== 'dangerous' && v !== 'suspicious') return false;
  if (!m.from_addr) return false;
  return !sender_matches(m.from_addr, safe);
}

/** The address a mark-as-safe rule is made for; empty means there is none. */
export function mark_safe_address(m: Pick<Message, 'from_addr'>): string {
  return m.from_addr.trim().toLowerCase();
}

export function mark_safe_confirm_text(address: string): string {
  return (
    `${address} als sicher eintragen?\n\n` +
    'Künftige Mails dieses Absenders werden nicht mehr als gefährlich/verdächtig markiert. ' +
    'Bereits vorhandene Mails bleiben unverändert.'
  );
}

export function mark_safe_note(messageId: number): string {
  return `Aus Inbox-Zeile ${messageId}`;
}

export function pull_outcome(a: ServiceResponse): Outcome {
  if (!succeeded(a)) {
    return { ok: false, text: `Abholen fehlgeschlagen: ${error_code(a)}` };
  }
  const { fetched, scanned, duplicates } = read_pull_counts(a.body);
  let text = `Abgeholt: +${fetched} neu · ${duplicates} ${duplicates === 1 ? 'Duplikat' : 'Duplikate'}`;
  if (fetched > 0) text += ` · ${scanned} gescannt`;
  return { ok: true, text };
}

export const PULL_NETWORK_ERROR = 'Netzwerkfehler beim Abholen.';
export const MARK_SAFE_NETWORK_ERROR = 'Netzwerkfehler beim Anlegen der Whitelist-Regel.';

export function mark_safe_outcome(a: ServiceResponse, address: string): Outcome {
  if (created(a)) {
    return {
      ok: true,
      text: `${address}: als sicher eingetragen — künftige Mails werden nicht mehr markiert.`,
    };
  }
  if (a.status === 402) {
    return {
      ok: false,
      text: 'Regel-Limit erreicht — im aktuellen Plan können keine weiteren Regeln angelegt werden.',
    };
  }
  return { ok: false, text: `Regel-Anlage fehlgeschlagen: ${error_code(a)}` };
}

/** What the inbox shows of one mailbox: its newest page and the sender sets of the rules. */
export interface InboxPage {
  messages: Message[];
  senders: SenderSets;
}

/**
 * A page load: a message list answered with 400 or above keeps the shown page and gives the
 * server error; the rule list changes the sender sets only when it succeeded.
 */
export function page_loaded(messages: ServiceResponse, rules: ServiceResponse): Loaded<InboxPage> {
  const answered = list_answered(messages);
  const fresh = answered ? read_list(messages.body, read_message).items : null;
  const sets = succeeded(rules) ? sender_sets_from_rules(read_list(rules.body, read_rule).items) : null;
  return {
    data: (shown) => ({
      messages: fresh ?? shown?.messages ?? [],
      senders: sets ?? shown?.senders ?? empty_sender_sets(),
    }),
    error: answered ? undefined : server_error_text(messages),
  };
}
