// Pure rules of the manual scanner: the field checks, the request bodies, how a reply turns into a
// result, an error text and a new quota, and how a result reads. The view only wires these to
// state and markup.
import { NUMBERS } from '../core/common';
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

// --- filled from outside ------------------------------------------------------------------------

/** What a way in hands the scanner: a link, a saved mail's fields, a hint or a refusal to show. */
export interface ScanFill {
  mode: ScanMode;
  form: ScanForm;
  /** A calm line above the form ("the clipboard holds no link"). */
  hint: string | null;
  /** The refusal of a saved mail, shown as the scanner's error. */
  error: string | null;
}

// What the fields take at most, in characters; the host reads saved mails to the same lengths.
export const FIELD_LIMITS = {
  url: 2048,
  from: NUMBERS.scan_sender_chars,
  subject: NUMBERS.scan_subject_chars,
  body: NUMBERS.scan_body_chars,
} as const;
const OUTSIDE_TEXT_LIMIT = 400;
// The host hands over at most this much of the clipboard, which may hold anything.
const CLIPBOARD_TEXT_LIMIT = 8000;

// Control characters (line breaks aside, where a field keeps them) and direction controls: outside
// text must read as it is.
const CONTROLS = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F-\u009F\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/gu;
const LINE_BREAKS = /[\r\n\t]+/gu;

/** Outside text as a field takes it: controls and direction controls out, cut at the field's length. */
export function outside_text(value: unknown, limit: number, keep_lines = false): string {
  if (typeof value !== 'string') return '';
  let text = value.replace(CONTROLS, '');
  text = keep_lines ? text.replace(/\r\n?/gu, '\n') : text.replace(LINE_BREAKS, ' ');
  return Array.from(text).slice(0, limit).join('');
}

/** A link handed over (by a kivora://scan link, a drop, the clipboard): the URL field, to be checked as typed. */
export function url_fill(url: string): ScanFill {
  return { mode: 'url', form: { ...EMPTY_FORM, url: outside_text(url, FIELD_LIMITS.url).trim() }, hint: null, error: null };
}

const WEB_ADDRESS = /https?:\/\/[^\s<>"]+/giu;
export const NO_LINK_TEXT = 'Der Text enthält keinen Link (https://…).';
export const CLIPBOARD_NO_LINK_TEXT = 'Die Zwischenablage enthält keinen Link (https://…).';

/**
 * A text handed over (dropped, or the clipboard's): its first web address, up to the next blank or
 * bracket and without the punctuation of the sentence around it; else the scanner with a hint.
 */
export function text_fill(text: string, no_link: string = NO_LINK_TEXT): ScanFill {
  for (const [match] of text.matchAll(WEB_ADDRESS)) {
    const found = match.replace(/[.,;:!?)\]}']+$/u, '');
    if (found.length > found.indexOf('//') + 2) return url_fill(found);
  }
  return { mode: 'url', form: EMPTY_FORM, hint: no_link, error: null };
}

/** A saved mail's fields as the host read them. */
export function mail_fill(v: unknown): ScanFill {
  const m = (typeof v === 'object' && v !== null ? v : {}) as Record<string, unknown>;
  return {
    mode: 'email',
    form: {
      ...EMPTY_FORM,
      from: outside_text(m.from, FIELD_LIMITS.from).trim(),
      subject: outside_text(m.subject, FIELD_LIMITS.subject).trim(),
      body: outside_text(m.body, FIELD_LIMITS.body, true),
    },
    hint: null,
    error: null,
  };
}

/** What the host hands over (`scan_fill_take`); null when it reads as nothing. */
export function read_scan_fill(v: unknown): ScanFill | null {
  if (typeof v !== 'object' || v === null) return null;
  const f = v as Record<string, unknown>;
  const error = typeof f.error === 'string' ? outside_text(f.error, OUTSIDE_TEXT_LIMIT) : null;
  if (f.mode === 'email') return error ? { mode: 'email', form: EMPTY_FORM, hint: null, error } : mail_fill(f);
  if (f.mode === 'clipboard' && typeof f.text === 'string') return text_fill(outside_text(f.text, CLIPBOARD_TEXT_LIMIT, true), CLIPBOARD_NO_LINK_TEXT);
  return null;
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
