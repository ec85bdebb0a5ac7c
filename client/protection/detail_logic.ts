// Pure rules of the message detail: how a verdict, the AI assessment, the reasons and the facts of
// a mail are presented, which rule a button makes, and which text a failed action shows.

import { body_field, is_rated, portal_url, succeeded } from '../core/api';
import { verdict_look } from '../core/format';
import type { VerdictLook } from '../core/format';
import type { Answer, Outcome } from './inbox_logic';
import { error_or_status, is_quarantined } from './inbox_logic';

export interface DetailMessage {
  id: number;
  from_addr?: string | null;
  from_name?: string | null;
  subject?: string | null;
  scan_verdict?: string | null;
  scan_score?: unknown;
  scan_status?: string | null;
  scan_reasons?: unknown;
  llm_feedback?: { thumbs?: unknown } | null;
  sender_suggestion?: { kind?: unknown; from_addr?: unknown; reason_text?: unknown } | null;
  body_preview?: string | null;
  date_hdr?: unknown;
  fetched_at?: unknown;
  folder?: string | null;
  has_attachments?: unknown;
  attachment_count?: unknown;
  quarantine_action_id?: unknown;
  campaign_count?: unknown;
  body_fingerprint?: string | null;
}

/** Colour family of a card or chip: the three meaning colours, or the muted second surface. */
export type Tone = 'err' | 'warn' | 'ok' | 'muted';

export interface VerdictCase extends VerdictLook {
  rated: boolean;
}

export function verdict_case(m: Pick<DetailMessage, 'scan_verdict' | 'scan_status'>): VerdictCase {
  const rated = is_rated(m);
  return { rated, ...verdict_look(typeof m.scan_verdict === 'string' ? m.scan_verdict : '', rated) };
}

/** The score clamped to 0..100, or null when the record has no numeric score. */
export function shown_score(m: Pick<DetailMessage, 'scan_score'>): number | null {
  const s = m.scan_score;
  if (typeof s !== 'number' || !Number.isFinite(s)) return null;
  return Math.min(100, Math.max(0, s));
}

export function reason_tone(points: number): Tone {
  return points >= 40 ? 'err' : points >= 15 ? 'warn' : 'muted';
}

export function ai_tone(points: number): Tone {
  return points >= 60 ? 'err' : points >= 30 ? 'warn' : 'muted';
}

export type Reason =
  | { plain: true; text: string }
  | { plain: false; key: string; detail: string; points: number };

function text_of(v: unknown): string | null {
  return typeof v === 'string' ? v : null;
}

/** Reads one element of `scan_reasons`; the service may name the key and text in several ways. */
export function read_reason(r: unknown): Reason {
  if (typeof r === 'string') return { plain: true, text: r };
  if (!r || typeof r !== 'object' || Array.isArray(r)) return { plain: true, text: String(r ?? '') };
  const o = r as Record<string, unknown>;
  const key = text_of(o.rule) || text_of(o.code) || '';
  const detail = text_of(o.description) || text_of(o.detail) || text_of(o.label) || '';
  const points = typeof o.score === 'number' && Number.isFinite(o.score) ? o.score : 0;
  return { plain: false, key, detail, points };
}

export function reasons_of(m: Pick<DetailMessage, 'scan_reasons'>): Reason[] {
  return Array.isArray(m.scan_reasons) ? m.scan_reasons.map(read_reason) : [];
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
  unknown_sender: ['❓', 'Unbekannter Absender'],
  attachment_pdf: ['📄', 'PDF-Anhang'],
  small_amount_pay: ['💰', 'Klein-Betrag-Zahlung'],
  loud_marketing: ['📣', 'Marketing-Sprache'],
  customer_whitelist: ['✓', 'Deine Whitelist-Regel'],
  customer_blacklist: ['⛔', 'Deine Blacklist-Regel'],
};

export type ReasonChip =
  | { plain: true; text: string }
  | { plain: false; icon: string; label: string; points: string | null; tone: Tone; title: string; help: boolean };

export function reason_chip(r: Reason): ReasonChip {
  if (r.plain) return { plain: true, text: r.text };
  const known = Object.prototype.hasOwnProperty.call(REASON_TABLE, r.key) ? REASON_TABLE[r.key] : null;
  const [icon, label] = known ?? ['•', r.key === '' ? 'Sonstiges' : r.key];
  return {
    plain: false,
    icon,
    label,
    points: r.points > 0 ? `+${r.points}` : null,
    tone: reason_tone(r.points),
    title: r.detail,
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

function finite_number(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }
  return null;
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

export function ai_card(m: Pick<DetailMessage, 'scan_reasons' | 'scan_score'>): AiCard | null {
  if (!Array.isArray(m.scan_reasons)) return null;
  let source: Record<string, unknown> | null = null;
  let description = '';
  let cacheHit = false;
  for (const raw of m.scan_reasons) {
    const r = read_reason(raw);
    if (r.plain) continue;
    if (r.key === 'llm_cache_hit') cacheHit = true;
    if (!source && r.key === 'llm_analysis' && r.detail.trim() !== '') {
      source = raw as Record<string, unknown>;
      description = r.detail.trim();
    }
  }
  if (!source) return null;
  const points = finite_number(source.score) ?? finite_number(m.scan_score) ?? 0;
  return {
    points,
    tone: ai_tone(points),
    bullets: ai_bullets(description),
    paragraph: description,
    cacheHit,
  };
}

export type Thumbs = 'up' | 'down';

export function feedback_of(m: Pick<DetailMessage, 'llm_feedback'>): Thumbs | null {
  const t = m.llm_feedback && typeof m.llm_feedback === 'object' ? m.llm_feedback.thumbs : null;
  return t === 'up' || t === 'down' ? t : null;
}

export interface Suggestion {
  safe: boolean;
  kind: string;
  from_addr: string;
  reason_text: string;
}

export function suggestion_of(m: Pick<DetailMessage, 'sender_suggestion'>): Suggestion | null {
  const s = m.sender_suggestion;
  if (!s || typeof s !== 'object') return null;
  const kind = typeof s.kind === 'string' ? s.kind : '';
  return {
    safe: kind === 'whitelist',
    kind,
    from_addr: typeof s.from_addr === 'string' ? s.from_addr : '',
    reason_text: typeof s.reason_text === 'string' ? s.reason_text : '',
  };
}

export function detail_display_name(m: Pick<DetailMessage, 'from_name' | 'from_addr'>): string {
  return m.from_name || m.from_addr || 'Unbekannter Absender';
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
export function fact_chips(m: DetailMessage, date_text: string): FactChip[] {
  const chips: FactChip[] = [{ text: `✉ ${date_text}`, tone: 'muted' }];
  chips.push({ text: `📂 ${m.folder || 'INBOX'}`, tone: 'muted' });
  if (m.has_attachments === true) {
    const c = m.attachment_count;
    const n = typeof c === 'number' && Number.isFinite(c) && c !== 0 ? c : 1;
    chips.push({ text: `📎 ${n} ${n === 1 ? 'Anhang' : 'Anhange'}`, tone: 'muted' });
  }
  if (is_quarantined(m)) chips.push({ text: '🛡 in Quarantäne', tone: 'warn' });
  const campaign = m.campaign_count;
  if (typeof campaign === 'number' && campaign > 1 && m.body_fingerprint) {
    chips.push({
      text: `📇 Kampagne · ${campaign} Mails`,
      tone: 'campaign',
      title:
        `${campaign - 1} weitere Mails haben dasselbe Muster. ` +
        'Klick oeffnet die Kampagne im Portal fuer Bulk-Aktionen.',
    });
  }
  return chips;
}

/** The time the header's date chip shows: `date_hdr`, else `fetched_at`, else none. */
export function header_time(m: Pick<DetailMessage, 'date_hdr' | 'fetched_at'>): unknown {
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
export function plan_rule(button: RuleButton, from_addr: unknown): RulePlan {
  const { kind, match_type } = RULE_BUTTONS[button];
  const addr = typeof from_addr === 'string' ? from_addr.trim().toLowerCase() : '';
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

function created(a: Answer): boolean {
  return succeeded(a, true);
}

export function rule_outcome(a: Answer, plan: { kind: string; target: string }): Outcome {
  if (created(a)) {
    return {
      ok: true,
      text:
        plan.kind === 'whitelist'
          ? `${plan.target} in Whitelist eingetragen — künftige Mails werden nicht mehr als gefährlich eingestuft.`
          : `${plan.target} in Blacklist eingetragen.`,
    };
  }
  return { ok: false, text: `Regel-Anlage fehlgeschlagen: ${error_or_status(a)}` };
}

export function suggestion_outcome(a: Answer, s: Suggestion): Outcome {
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

const ACTION_ERRORS: Record<string, string> = {
  connect_failed: 'Verbindung zum Mail-Server fehlgeschlagen.',
  not_found: 'Nachricht nicht gefunden.',
  account_gone: 'Postfach nicht mehr verbunden.',
  source_mail_gone: 'Die Mail wurde bereits vom Server entfernt.',
  move_failed: 'IMAP-Verschieben fehlgeschlagen.',
  expunge_failed: 'IMAP-Löschung fehlgeschlagen.',
  create_folder_failed: 'Konnte den Quarantäne-Ordner nicht anlegen.',
};

/** Text of a failed quarantine or purge answer. */
export function action_error_text(a: Answer): string {
  const e = body_field(a.body, 'error');
  if (typeof e !== 'string' || e === '') return `Aktion fehlgeschlagen (HTTP ${a.status}).`;
  return Object.prototype.hasOwnProperty.call(ACTION_ERRORS, e)
    ? ACTION_ERRORS[e]
    : `Aktion fehlgeschlagen (${e}).`;
}

/** Quarantine and purge succeed on exactly 200 with `ok`. */
export function action_succeeded(a: Answer): boolean {
  return succeeded(a);
}

export function quarantine_error_text(a: Answer): string {
  return body_field(a.body, 'error') === 'already_quarantined'
    ? 'Diese Nachricht ist bereits in Quarantäne.'
    : action_error_text(a);
}

/** The rescanned record, or the failure text. */
export function rescan_outcome(a: Answer): { item: DetailMessage } | { error: string } {
  const item = body_field(a.body, 'item');
  if (succeeded(a) && is_record(item)) {
    return { item: item as DetailMessage };
  }
  return { error: `Rescan fehlgeschlagen: ${error_or_status(a)}` };
}

function is_record(v: unknown): boolean {
  return !!v && typeof v === 'object' && !Array.isArray(v);
}

/** The record of a detail answer, or the error text the view shows instead. */
export function record_outcome(a: Answer): { message: DetailMessage } | { error: string } {
  if (a.status === 404) return { error: 'Nachricht nicht mehr vorhanden.' };
  if (a.status >= 400) return { error: `Serverfehler (HTTP ${a.status})` };
  const item = body_field(a.body, 'item');
  const record = is_record(item) ? item : a.body;
  // A body that is no record (an HTML page from a proxy, say) cannot be drawn as a message.
  if (!is_record(record)) return { error: `Serverfehler (HTTP ${a.status})` };
  return { message: record as DetailMessage };
}

export const PURGE_CONFIRM =
  'Diese Nachricht wird endgültig vom IMAP-Server und aus Kivora gelöscht. Nicht rückgängig zu machen. Fortfahren?';
export const RESCAN_NETWORK_ERROR = 'Netzwerkfehler beim Rescan.';
