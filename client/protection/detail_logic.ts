// Pure rules of the message detail: how a verdict, the AI assessment, the reasons and the facts of
// a mail are presented, which rule a button makes, and which text a failed action shows.

import { portal_url } from '../core/api';
import { ACTION_ERRORS, filled, TEXTS } from '../core/common';
import { verdict_look, type Tone, type VerdictLook } from '../theme/looks';
import { body_field, created, error_code, is_object, is_quarantined, is_rated, item_object, read_message, server_error_text, succeeded } from '../core/records';
import type { Message, Outcome, ScanReason, ScanReasonRecord, ServiceResponse, ServiceTime } from '../core/records';

export interface VerdictCase extends VerdictLook {
  rated: boolean;
}

export function verdict_case(m: Pick<Message, 'scan_verdict' | 'scan_status'>): VerdictCase {
  const rated = is_rated(m);
  return { rated, ...verdict_look(m.scan_verdict, rated) };
}

/** The score clamped to 0..100, or null when the record has no numeric score. */
export function shown_score(m: Pick<Message, 'scan_score'>): number | null {
  const s = m.scan_score;
  return s === null ? null : Math.min(100, Math.max(0, s));
}

export type { Tone };

export function reason_tone(points: number): Tone {
  return points >= 40 ? 'err' : points >= 15 ? 'warn' : 'muted';
}

export function ai_tone(points: number): Tone {
  return points >= 60 ? 'err' : points >= 30 ? 'warn' : 'muted';
}

const REASON_TABLE: Record<string, [string, string]> = {
  llm_analysis: ['🧠', 'LLM-Analyse'],
  llm_cache_hit: ['💾', 'LLM-Cache'],
  unresolvable_sender_domain: ['🌐', 'Absender-Domain unglaubwürdig'],
  unresolvable_link_domain: ['🔗', 'Link-Domain unglaubwürdig'],
  cold_outreach: ['📢', 'Kaltakquise-Muster'],
  sender_spoof: ['👥', 'Absender-Spoofing'],
  phish_keyword: ['⚠', 'Phishing-Wortfeld'],
  suspicious_link: ['🔗', 'Verdächtiger Link'],
  urgent_call_to_action: ['⏰', 'Zeitdruck-Formulierung'],
  known_newsletter: ['📰', 'Bekannter Newsletter'],
  known_service: ['✓', 'Bekannter Anbieter'],
  trusted_sender: ['👤', 'Vertrauenswürdiger Absender'],
  unknown_sender: ['❓', TEXTS.unknown_sender],
  attachment_pdf: ['📄', 'PDF-Anhang'],
  small_amount_pay: ['💰', 'Klein-Betrag-Zahlung'],
  loud_marketing: ['📣', 'Marketing-Sprache'],
  customer_whitelist: ['✓', 'Deine Whitelist-Regel'],
  customer_blacklist: ['⛔', 'Deine Blacklist-Regel'],
};

export type ReasonChip =
  | { plain: true; text: string }
  | { plain: false; icon: string; label: string; points: string | null; tone: Tone; title: string; help: boolean };

export function reason_chip(r: ScanReason): ReasonChip {
  if (typeof r === 'string') return { plain: true, text: r };
  const known = Object.prototype.hasOwnProperty.call(REASON_TABLE, r.key) ? REASON_TABLE[r.key] : null;
  const [icon, label] = known ?? ['•', r.key === '' ? 'Sonstiges' : r.key];
  return {
    plain: false,
    icon,
    label,
    points: r.points > 0 ? `+${r.points}` : null,
    tone: reason_tone(r.points),
    title: r.text,
    help: r.points > 0,
  };
}

export interface AiCard {
  points: number;
  tone: Tone;
  /** Two or more sentences: each without its final full stop. Otherwise null. */
  bullets: string[] | null;
  /** The whole trimmed description, shown when there are no bullets. */
  paragraph: string;
  cacheHit: boolean;
}

/** Splits the AI assessment into sentences at ";". */
export function ai_bullets(description: string): string[] | null {
  const pieces = description
    .split(/\s*;\s*/)
    .map((p) => p.trim())
    .filter((p) => p !== '');
  if (pieces.length < 2) return null;
  return pieces.map((p) => (p.endsWith('.') ? p.slice(0, -1) : p));
}

const is_record = (r: ScanReason): r is ScanReasonRecord => typeof r !== 'string';

/**
 * The AI card: only for a reason whose `rule` (not an older `code`) is "llm_analysis" and whose
 * `description` (not `detail` or `label`), trimmed, is not empty. A cache hit is likewise a reason
 * whose `rule` is "llm_cache_hit".
 */
export function ai_card(m: Pick<Message, 'scan_reasons' | 'scan_score'>): AiCard | null {
  const records = m.scan_reasons.filter(is_record);
  const source = records.find((r) => r.rule === 'llm_analysis' && r.description.trim() !== '');
  if (!source) return null;
  const description = source.description.trim();
  const points = source.score ?? m.scan_score ?? 0;
  return {
    points,
    tone: ai_tone(points),
    bullets: ai_bullets(description),
    paragraph: description,
    cacheHit: records.some((r) => r.rule === 'llm_cache_hit'),
  };
}

export type Thumbs = 'up' | 'down';

export function feedback_of(m: Pick<Message, 'llm_feedback'>): Thumbs | null {
  const t = m.llm_feedback?.thumbs;
  return t === 'up' || t === 'down' ? t : null;
}

export interface Suggestion {
  safe: boolean;
  kind: string;
  from_addr: string;
  reason_text: string;
}

export function suggestion_of(m: Pick<Message, 'sender_suggestion'>): Suggestion | null {
  const s = m.sender_suggestion;
  return s ? { safe: s.kind === 'whitelist', ...s } : null;
}

export interface FactChip {
  text: string;
  tone: 'muted' | 'warn' | 'campaign';
  title?: string;
}

/**
 * The fact chips after the date chip (the date needs the shared German date formatter, which the
 * view supplies as `date_text`).
 */
export function fact_chips(m: Message, date_text: string): FactChip[] {
  const chips: FactChip[] = [{ text: `✉ ${date_text}`, tone: 'muted' }];
  chips.push({ text: `📂 ${m.folder || 'INBOX'}`, tone: 'muted' });
  if (m.has_attachments) {
    const n = m.attachment_count || 1;
    chips.push({ text: `📎 ${n} ${n === 1 ? 'Anhang' : 'Anhange'}`, tone: 'muted' });
  }
  if (is_quarantined(m)) chips.push({ text: '🛡 in Quarantäne', tone: 'warn' });
  const campaign = m.campaign_count;
  if (campaign > 1 && m.body_fingerprint) {
    chips.push({
      text: `📇 Kampagne · ${campaign} Mails`,
      tone: 'campaign',
      title:
        `${campaign - 1} weitere Mails haben dasselbe Muster. ` +
        'Klick öffnet die Kampagne im Portal für Bulk-Aktionen.',
    });
  }
  return chips;
}

/** The time the header's date chip shows: `date_hdr`, else `fetched_at`, else none. */
export function header_time(m: Pick<Message, 'date_hdr' | 'fetched_at'>): ServiceTime {
  for (const v of [m.date_hdr, m.fetched_at]) {
    if (v !== null && v !== undefined && v !== '') return v;
  }
  return null;
}

/** The portal page of the mail's campaign. */
export function campaign_url(fingerprint: string): string {
  return portal_url('/portal/inbox', [['fingerprint', fingerprint]]);
}

export type RuleButton = 'wl_addr' | 'wl_domain' | 'bl_addr' | 'bl_domain';

export interface RuleSpec {
  kind: 'whitelist' | 'blacklist';
  match_type: 'from_addr' | 'from_domain';
}

export const RULE_BUTTONS: Record<RuleButton, RuleSpec> = {
  wl_addr: { kind: 'whitelist', match_type: 'from_addr' },
  wl_domain: { kind: 'whitelist', match_type: 'from_domain' },
  bl_addr: { kind: 'blacklist', match_type: 'from_addr' },
  bl_domain: { kind: 'blacklist', match_type: 'from_domain' },
};

export type RulePlan =
  | { ok: false; error: string }
  | { ok: true; kind: RuleSpec['kind']; match_type: RuleSpec['match_type']; pattern: string; target: string; confirm: string };

/** What a rule button would create for this sender, or why it cannot. */
export function plan_rule(button: RuleButton, from_addr: string): RulePlan {
  const { kind, match_type } = RULE_BUTTONS[button];
  const addr = from_addr.trim().toLowerCase();
  if (addr === '') return { ok: false, error: 'Kein Absender bekannt.' };
  let pattern = addr;
  if (match_type === 'from_domain') {
    const at = addr.lastIndexOf('@');
    pattern = at < 0 ? '' : addr.slice(at + 1).trim();
  }
  if (pattern === '') return { ok: false, error: 'Kein gültiges Muster ableitbar.' };
  const target = match_type === 'from_domain' ? `*@${pattern}` : pattern;
  const confirm =
    kind === 'whitelist'
      ? `Alle künftigen Mails von ${target} immer als sauber durchlassen?\n\n` +
        'Es wird eine Whitelist-Regel angelegt. Scan-Ergebnisse für diese Absender werden übersteuert.'
      : `Alle künftigen Mails von ${target} als gefährlich markieren?\n\n` +
        'Es wird eine Blacklist-Regel angelegt. Bereits vorhandene Mails bleiben unverändert.';
  return { ok: true, kind, match_type, pattern, target, confirm };
}

export function rule_note(messageId: number): string {
  return `Aus Nachricht ${messageId}`;
}

export function rule_outcome(a: ServiceResponse, plan: { kind: string; target: string }): Outcome {
  if (created(a)) {
    return {
      ok: true,
      text:
        plan.kind === 'whitelist'
          ? `${plan.target} in Whitelist eingetragen — künftige Mails werden nicht mehr als gefährlich eingestuft.`
          : `${plan.target} in Blacklist eingetragen.`,
    };
  }
  return { ok: false, text: `Regel-Anlage fehlgeschlagen: ${error_code(a)}` };
}

export function suggestion_outcome(a: ServiceResponse, s: Suggestion): Outcome {
  if (created(a)) {
    return {
      ok: true,
      text: s.safe
        ? `Absender ${s.from_addr} ist jetzt auf der Whitelist.`
        : `Absender ${s.from_addr} ist jetzt blockiert.`,
    };
  }
  return { ok: false, text: `Regel konnte nicht angelegt werden (HTTP ${a.status}).` };
}

/** Text of a failed quarantine or purge answer. */
export function action_error_text(a: ServiceResponse): string {
  const e = body_field(a.body, 'error');
  if (typeof e !== 'string' || e === '') return filled(TEXTS.action_failed_status, { status: a.status });
  return Object.prototype.hasOwnProperty.call(ACTION_ERRORS, e) ? ACTION_ERRORS[e]! : filled(TEXTS.action_failed_code, { error: e });
}

export function quarantine_error_text(a: ServiceResponse): string {
  return body_field(a.body, 'error') === 'already_quarantined' ? TEXTS.already_quarantined : action_error_text(a);
}

/** The rescanned record, or the failure text. */
export function rescan_outcome(a: ServiceResponse): { item: Message } | { error: string } {
  const item = body_field(a.body, 'item');
  if (succeeded(a) && is_object(item)) return { item: read_message(item) };
  return { error: `Rescan fehlgeschlagen: ${error_code(a)}` };
}

/** The record of a detail answer, or the error text the view shows instead. */
export function record_outcome(a: ServiceResponse): { message: Message } | { error: string } {
  if (a.status === 404) return { error: 'Nachricht nicht mehr vorhanden.' };
  if (a.status >= 400) return { error: server_error_text(a) };
  // A body that is no record (an HTML page from a proxy, say) cannot be drawn as a message.
  const record = item_object(a.body);
  return record ? { message: read_message(record) } : { error: server_error_text(a) };
}

export const PURGE_CONFIRM =
  'Diese Nachricht wird endgültig vom IMAP-Server und aus Kivora gelöscht. Nicht rückgängig zu machen. Fortfahren?';
export const RESCAN_NETWORK_ERROR = 'Netzwerkfehler beim Rescan.';
