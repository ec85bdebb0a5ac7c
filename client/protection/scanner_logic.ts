// Pure rules of the manual scanner: the field checks, the request bodies, how a reply turns into a
// result, an error text and a new quota, and how a result reads. The view only wires these to
// state and markup.
import { read_quota, read_scan_result, succeeded } from '../core/records';
import type { ScanReason, ScanResult, ServiceResponse } from '../core/records';
import { verdict_badge } from '../theme/looks';
import type { BadgeTone, Tone } from '../theme/looks';

export type ScanMode = 'url' | 'email';

/** What the user typed; each mode keeps its own values while the other is shown. */
export interface ScanForm {
  url: string;
  subject: string;
  body: string;
  from: string;
  deep: boolean;
}

export const EMPTY_FORM: ScanForm = { url: '', subject: '', body: '', from: '', deep: false };

export interface Quota {
  used: number;
  limit: number;
  remaining: number;
}

// --- before sending -----------------------------------------------------------------------------

export const URL_REQUIRED_TEXT = 'Bitte eine vollständige URL (https://…) eingeben.';
export const MAIL_REQUIRED_TEXT = 'Bitte Betreff oder Body angeben.';
export const SENDER_INVALID_TEXT = 'Bitte eine gültige E-Mail-Adresse angeben.';

// Case-sensitive on purpose: the service takes only lower-case schemes.
const FULL_URL = /^https?:\/\/\S/;
// What an e-mail input accepts as one address (the HTML standard's rule), checked here since the
// form leaves no check to the engine.
const EMAIL_ADDRESS = /^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$/;

/** The check's error text, or null when the input may be sent. The fields' own checks come first. */
export function check_input(mode: ScanMode, f: ScanForm): string | null {
  if (mode === 'url') return FULL_URL.test(f.url.trim()) ? null : URL_REQUIRED_TEXT;
  const from = f.from.trim();
  if (from !== '' && !EMAIL_ADDRESS.test(from)) return SENDER_INVALID_TEXT;
  return f.subject.trim() === '' && f.body.trim() === '' ? MAIL_REQUIRED_TEXT : null;
}

export type ScanRequest =
  | { mode: 'url'; body: { url: string } }
  | { mode: 'email'; body: { subject: string; body: string; from_addr: string | null; deep: boolean } };

/** The request body; the body snippet goes as typed, blanks and line breaks included. */
export function scan_request(mode: ScanMode, f: ScanForm): ScanRequest {
  if (mode === 'url') return { mode, body: { url: f.url.trim() } };
  const from = f.from.trim();
  return { mode, body: { subject: f.subject.trim(), body: f.body, from_addr: from === '' ? null : from, deep: f.deep } };
}

// --- replies ------------------------------------------------------------------------------------

/** The quota at opening: only a 200 with `ok` true gives one. */
export function quota_loaded(res: ServiceResponse): Quota | null {
  if (!succeeded(res)) return null;
  const { used, limit, remaining } = read_quota(res.body);
  return { used, limit, remaining };
}

export const QUOTA_USED_UP_TEXT = 'Tages-Quota verbraucht. Bitte morgen erneut.';

export interface ScanOutcome {
  result: ScanResult | null;
  error: string | null;
  quota: Quota | null;
}

/** What a scan reply does to the view; the reply's `ok` is not consulted. */
export function scan_outcome(res: ServiceResponse, quota: Quota | null): ScanOutcome {
  if (res.status === 429) return { result: null, error: QUOTA_USED_UP_TEXT, quota };
  const r = read_scan_result(res.body);
  if (res.status >= 400) {
    const text = `Serverfehler (HTTP ${res.status})`;
    return { result: null, error: r.detail ? `${text}: ${r.detail}` : text, quota };
  }
  const next = r.remaining !== null && r.limit !== null ? { used: r.limit - r.remaining, limit: r.limit, remaining: r.remaining } : quota;
  return { result: r.has_result ? r : null, error: null, quota: next };
}

// --- the result card ----------------------------------------------------------------------------

/** The verdict badge; an absent verdict is "unbekannt". */
export function result_badge(r: Pick<ScanResult, 'verdict'>): { tone: BadgeTone; label: string } {
  return verdict_badge(r.verdict, 'unbekannt');
}

/** "· Score {n}" after the badge's label, only for a score above 0. */
export function score_suffix(r: Pick<ScanResult, 'score'>): string | null {
  return r.score !== null && r.score > 0 ? `· Score ${r.score}` : null;
}

export type PointsTone = Extract<Tone, 'err' | 'warn' | 'muted'>;

/** One line of the reasons list; a reason the service sent as plain text is shown as it comes. */
export type ReasonLine = { kind: 'text'; text: string } | { kind: 'record'; key: string; points: string; tone: PointsTone; text: string };

export function points_tone(points: number): PointsTone {
  return points > 30 ? 'err' : points > 10 ? 'warn' : 'muted';
}

export function reason_line(r: ScanReason): ReasonLine {
  if (typeof r === 'string') return { kind: 'text', text: r };
  const points = Math.trunc(r.points);
  // A reason that lowers the score keeps its own sign rather than reading "+-5".
  return { kind: 'record', key: r.key || 'rule', points: points < 0 ? String(points) : `+${points}`, tone: points_tone(points), text: r.text };
}

/** The line shown instead of an empty reasons list. */
export function no_reasons_text(r: Pick<ScanResult, 'verdict'>): string {
  return r.verdict === 'clean' ? 'Keine auffälligen Muster gefunden.' : 'Keine Detail-Gründe vom Scanner geliefert.';
}
