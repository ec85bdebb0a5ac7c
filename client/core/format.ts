// Shared text forms: German dates and times, message ages, prices, plural words, sender initials
// and sender names. Every view uses these instead of formatting on its own; how verdicts and
// tones look lives in theme/looks.ts.

// --- service times ----------------------------------------------------------------------------

import { TEXTS } from './common';

// "2025-03-14 09:05:00" (a common database form) is not a date-time form every engine accepts;
// read it as local ISO time so both browser engines agree.
const SQL_DATE_TIME = /^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?)$/;
// A bare date ("2026-03-19", the last day of a canceled plan) names a calendar day. The engines
// read it as midnight UTC, which west of Greenwich is the evening of the day before.
const DATE_ONLY = /^\d{4}-\d{2}-\d{2}$/;

/** A service time as milliseconds since the epoch, or null for an absent or invalid value. */
export function parse_service_time(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value * 1000 : null;
  if (typeof value !== 'string' || value.trim() === '') return null;
  const text = value.trim();
  const m = SQL_DATE_TIME.exec(text);
  const ms = Date.parse(m ? `${m[1]}T${m[2]}` : DATE_ONLY.test(text) ? `${text}T00:00` : text);
  return Number.isFinite(ms) ? ms : null;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

export type DateForm =
  | 'date2' // 14.03.25
  | 'date4' // 14.03.2025
  | 'date_short' // 5.3.2026 (no leading zeros)
  | 'datetime2' // 05.03.26, 09:07
  | 'datetime4'; // 14.03.2025, 09:05

function render(ms: number, form: DateForm): string {
  const d = new Date(ms);
  const day = d.getDate();
  const month = d.getMonth() + 1;
  const year = d.getFullYear();
  const yy = pad2(((year % 100) + 100) % 100);
  const hm = `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
  switch (form) {
    case 'date2':
      return `${pad2(day)}.${pad2(month)}.${yy}`;
    case 'date4':
      return `${pad2(day)}.${pad2(month)}.${year}`;
    case 'date_short':
      return `${day}.${month}.${year}`;
    case 'datetime2':
      return `${pad2(day)}.${pad2(month)}.${yy}, ${hm}`;
    case 'datetime4':
      return `${pad2(day)}.${pad2(month)}.${year}, ${hm}`;
  }
}

/**
 * A service time in German form, in local time. An absent or empty value gives `empty`
 * (default "—"); a value that is no valid time is shown as it comes.
 */
export function format_time(value: unknown, form: DateForm, empty = '—'): string {
  if (value === null || value === undefined || value === '') return empty;
  const ms = parse_service_time(value);
  return ms === null ? String(value) : render(ms, form);
}

/**
 * The age of a message relative to `now`: "gerade", "vor {m} Min", "vor {h} Std", "vor {d} Tg",
 * or the date (14.03.25) from seven days on. Absent or invalid values give "".
 */
export function format_age(value: unknown, now: number = Date.now()): string {
  const t = parse_service_time(value);
  if (t === null) return '';
  const round = (x: number) => Math.floor(x + 0.5);
  const m = round((now - t) / 60000);
  if (m < 1) return 'gerade';
  if (m < 60) return `vor ${m} Min`;
  const h = round(m / 60);
  if (h < 24) return `vor ${h} Std`;
  const d = round(h / 24);
  if (d < 7) return `vor ${d} Tg`;
  return render(t, 'date2');
}

// --- numbers and words ------------------------------------------------------------------------

/** German number text with a fixed number of decimals: 1234.5 → "1.234,50". */
export function format_number_de(value: number, decimals = 0): string {
  const neg = value < 0;
  const fixed = Math.abs(value).toFixed(decimals);
  const [int, frac] = fixed.split('.');
  const grouped = int!.replace(/\B(?=(\d{3})+(?!\d))/g, '.');
  return `${neg ? '-' : ''}${grouped}${frac !== undefined ? `,${frac}` : ''}`;
}

/** Price text of an amount in euro cents: 0 → "0 €", 500 → "5,00 €". */
export function format_price(cents: number): string {
  if (cents === 0) return '0 €';
  return `${format_number_de(cents / 100, 2)} €`;
}

/** The singular word when the count is exactly 1, else the plural. */
export function plural(count: number, singular: string, plural_word: string): string {
  return count === 1 ? singular : plural_word;
}

/** "{count} {word}" with the word in the right number: count_text(1, "Mail", "Mails") → "1 Mail". */
export function count_text(count: number, singular: string, plural_word: string): string {
  return `${count} ${plural(count, singular, plural_word)}`;
}

/** Avatar text of a sender: initials of the first two pieces of the name, or "?". */
export function sender_initials(name: string | null | undefined): string {
  const pieces = String(name ?? '')
    .trim()
    .split(/[\s@._-]+/u)
    .filter((p) => p !== '');
  if (pieces.length === 0) return '?';
  // Whole code points, so a name beginning with an emoji or a rare script keeps its character.
  const first = (p: string) => Array.from(p)[0] ?? '';
  const initials = Array.from((first(pieces[0]!) + (pieces.length > 1 ? first(pieces[1]!) : '')).toUpperCase());
  return initials.slice(0, 2).join('');
}

// --- senders and subjects ----------------------------------------------------------------------

/** The name a sender is shown by: `from_name`, else `from_addr`, else "Unbekannter Absender". */
export function sender_name(m: { from_name: string; from_addr: string }): string {
  return m.from_name || m.from_addr || TEXTS.unknown_sender;
}

/**
 * What a screen reader says for a list row, in one name: who or what, its text, then its states
 * ("Sparkasse: Ihr Konto wurde gesperrt — gefährlich, Score 100"). Empty states are left out.
 */
export function row_name(head: string, text: string, states: ReadonlyArray<string | null | undefined | false> = []): string {
  const said = states.filter((s): s is string => typeof s === 'string' && s !== '');
  return `${head}: ${text}` + (said.length ? ` — ${said.join(', ')}` : '');
}

/** A subject as shown in lists and notifications: "(kein Betreff)" when empty. */
export function subject_text(m: { subject: string }): string {
  return m.subject || TEXTS.no_subject;
}
