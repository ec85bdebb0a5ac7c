import { describe, expect, it } from 'vitest';
import { count_text, format_age, format_price, format_time, parse_service_time, sender_initials } from './format';

// Local wall-clock times, so the expectations hold in any time zone.
const local = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime();
const secs = (ms: number) => ms / 1000;

describe('service times', () => {
  it.each<[string, unknown, number | null]>([
    ['Unix seconds', 1700000000, 1700000000000],
    ['ISO text with zone', '2023-11-14T22:13:20Z', 1700000000000],
    ['database text (local)', '2025-03-14 09:05:00', local(2025, 3, 14, 9, 5)],
    ['database text without seconds', '2025-03-14 09:05', local(2025, 3, 14, 9, 5)],
    ['date only (local midnight)', '2026-03-19', local(2026, 3, 19)],
    ['not a date', 'gestern', null],
    ['empty', '', null],
    ['null', null, null],
    ['NaN', Number.NaN, null],
    ['object', {}, null],
  ])('%s', (_n, v, ms) => {
    expect(parse_service_time(v)).toBe(ms);
  });

  const t = local(2025, 3, 5, 9, 7);
  it.each<[Parameters<typeof format_time>[1], string]>([
    ['date2', '05.03.25'],
    ['date4', '05.03.2025'],
    ['date_short', '5.3.2025'],
    ['datetime2', '05.03.25, 09:07'],
    ['datetime4', '05.03.2025, 09:07'],
  ])('form %s', (form, text) => {
    expect(format_time(secs(t), form)).toBe(text);
  });

  it('a bare date stays its calendar day west of Greenwich', () => {
    const zone = process.env.TZ;
    process.env.TZ = 'America/New_York';
    try {
      expect(format_time('2026-03-19', 'date_short')).toBe('19.3.2026');
    } finally {
      if (zone === undefined) delete process.env.TZ;
      else process.env.TZ = zone;
    }
  });

  it.each<[unknown, string]>([
    [null, '—'],
    [undefined, '—'],
    ['', '—'],
    ['bald', 'bald'],
    ['2025-13-45', '2025-13-45'],
  ])('%j is shown as %j', (v, text) => {
    expect(format_time(v, 'date4')).toBe(text);
  });
});

describe('message ages', () => {
  const now = local(2025, 3, 14, 12, 0, 0);
  const ago = (ms: number) => secs(now - ms);
  const S = 1000;
  const M = 60 * S;
  const H = 60 * M;
  const D = 24 * H;
  it.each<[string, unknown, string]>([
    ['29 s', ago(29 * S), 'gerade'],
    ['30 s (halves up)', ago(30 * S), 'vor 1 Min'],
    ['90 s', ago(90 * S), 'vor 2 Min'],
    ['in the future', ago(-5 * M), 'gerade'],
    ['59 min', ago(59 * M), 'vor 59 Min'],
    ['59 min 40 s', ago(59 * M + 40 * S), 'vor 1 Std'],
    ['23 h 20 min', ago(23 * H + 20 * M), 'vor 23 Std'],
    ['23 h 40 min', ago(23 * H + 40 * M), 'vor 1 Tg'],
    ['6 d 11 h', ago(6 * D + 11 * H), 'vor 6 Tg'],
    ['6 d 13 h', ago(6 * D + 13 * H), '07.03.25'],
    ['a date text', '2025-03-14 11:00:00', 'vor 1 Std'],
    ['absent', null, ''],
    ['invalid text', 'irgendwann', ''],
  ])('%s', (_n, v, text) => {
    expect(format_age(v, now)).toBe(text);
  });

  it('reads a number such as 1700000000 as seconds', () => {
    expect(format_age(1700000000, 1700000000000 + 5 * 60000)).toBe('vor 5 Min');
  });
});

describe('numbers and words', () => {
  it.each<[number, string]>([
    [0, '0 €'],
    [500, '5,00 €'],
    [1499, '14,99 €'],
    [5, '0,05 €'],
    [123456, '1.234,56 €'],
  ])('price of %d cents is %s', (cents, text) => {
    expect(format_price(cents)).toBe(text);
  });

  it.each<[number, string]>([
    [0, '0 Mails'],
    [1, '1 Mail'],
    [2, '2 Mails'],
  ])('%d → %s', (n, text) => {
    expect(count_text(n, 'Mail', 'Mails')).toBe(text);
  });
});

describe('sender initials', () => {
  it.each<[string | null, string]>([
    ['Max Mustermann', 'MM'],
    ['  anna  ', 'A'],
    ['max.mustermann@example.com', 'MM'],
    ['info@bank.de', 'IB'],
    ['a_b-c', 'AB'],
    ['--__..@@', '?'],
    ['', '?'],
    ['   ', '?'],
    [null, '?'],
    ['Überweisung Service', 'ÜS'],
    ['ß straße', 'SS'],
    ['😀 Smile', '😀S'],
    ['Jean\tPaul\nSartre', 'JP'],
  ])('%j → %j', (name, initials) => {
    expect(sender_initials(name)).toBe(initials);
  });
});
