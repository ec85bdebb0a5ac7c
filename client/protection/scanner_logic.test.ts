import { describe, expect, it } from 'vitest';
import { read_scan_reason, read_scan_result } from '../core/records';
import {
  check_input,
  EMPTY_FORM,
  MAIL_REQUIRED_TEXT,
  no_reasons_text,
  quota_loaded,
  QUOTA_USED_UP_TEXT,
  reason_line,
  result_badge,
  scan_outcome,
  scan_request,
  score_suffix,
  SENDER_INVALID_TEXT,
  URL_REQUIRED_TEXT,
} from './scanner_logic';
import type { ScanForm } from './scanner_logic';

const form = (f: Partial<ScanForm>): ScanForm => ({ ...EMPTY_FORM, ...f });

describe('input checks', () => {
  it.each<[string, string | null]>([
    ['https://paypal-login.example/x', null],
    ['  https://a.example  ', null],
    ['http://a', null],
    ['', URL_REQUIRED_TEXT],
    ['ftp://a.example', URL_REQUIRED_TEXT],
    ['https://', URL_REQUIRED_TEXT],
    ['https://   ', URL_REQUIRED_TEXT],
    ['https:// a.example', URL_REQUIRED_TEXT],
    ['HTTPS://A.EXAMPLE', URL_REQUIRED_TEXT],
    ['www.a.example', URL_REQUIRED_TEXT],
  ])('URL %j', (url, error) => {
    expect(check_input('url', form({ url }))).toBe(error);
  });

  it.each<[string, Partial<ScanForm>, string | null]>([
    ['nothing', {}, MAIL_REQUIRED_TEXT],
    ['blank body, empty subject', { body: ' \n\t ' }, MAIL_REQUIRED_TEXT],
    ['a sender alone', { from: 'a@b.example' }, MAIL_REQUIRED_TEXT],
    ['a subject alone', { subject: 'Rechnung' }, null],
    ['a body alone', { body: 'Hallo' }, null],
    ['a sender without @', { from: 'kein-at', subject: 'Rechnung' }, SENDER_INVALID_TEXT],
    ['a sender with two @', { from: 'a@b@c.example', subject: 'Rechnung' }, SENDER_INVALID_TEXT],
    ['a sender with a blank inside', { from: 'a b@c.example', body: 'x' }, SENDER_INVALID_TEXT],
    ['the sender is checked first', { from: 'kein-at' }, SENDER_INVALID_TEXT],
    ['a well-formed sender, trimmed', { from: '  rechnung@example.com ', body: 'x' }, null],
    ['a sender at a bare host', { from: 'root@localhost', body: 'x' }, null],
  ])('mail: %s', (_n, f, error) => {
    expect(check_input('email', form(f))).toBe(error);
  });

  it('the other mode\'s values do not count', () => {
    expect(check_input('url', form({ subject: 'x', body: 'y' }))).toBe(URL_REQUIRED_TEXT);
    expect(check_input('email', form({ url: 'https://a.example' }))).toBe(MAIL_REQUIRED_TEXT);
  });
});

describe('request bodies', () => {
  it.each<[string, ScanForm, unknown]>([
    ['URL trimmed', form({ url: '  https://a.example/login \n' }), { mode: 'url', body: { url: 'https://a.example/login' } }],
    [
      'mail: subject and sender trimmed, body as typed, deep scan chosen',
      form({ subject: '  Ihre Rechnung ', body: '\n  <a href="x">hier</a>  \n', from: ' service@bank.example ', deep: true }),
      { mode: 'email', body: { subject: 'Ihre Rechnung', body: '\n  <a href="x">hier</a>  \n', from_addr: 'service@bank.example', deep: true } },
    ],
    ['mail: an empty sender is null', form({ subject: 'x', from: '   ' }), { mode: 'email', body: { subject: 'x', body: '', from_addr: null, deep: false } }],
  ])('%s', (_n, f, expected) => {
    const mode = (expected as { mode: 'url' | 'email' }).mode;
    expect(scan_request(mode, f)).toEqual(expected);
  });
});

describe('replies', () => {
  it.each<[string, { status: number; body: unknown }, unknown]>([
    ['quota', { status: 200, body: { ok: true, used: 3, limit: 10, remaining: 7 } }, { used: 3, limit: 10, remaining: 7 }],
    ['without ok', { status: 200, body: { used: 3, limit: 10, remaining: 7 } }, null],
    ['refused', { status: 500, body: '<html>' }, null],
  ])('quota at opening: %s', (_n, res, quota) => {
    expect(quota_loaded(res)).toEqual(quota);
  });

  const before = { used: 1, limit: 10, remaining: 9 };
  it.each<[string, { status: number; body: unknown }, string | null, unknown]>([
    ['429 keeps the quota', { status: 429, body: { ok: false, error: 'quota_exhausted', remaining: 0, limit: 10, detail: 'x' } }, QUOTA_USED_UP_TEXT, before],
    ['500 with an HTML page', { status: 500, body: '<html><body>Bad Gateway</body></html>' }, 'Serverfehler (HTTP 500)', before],
    ['400 with detail', { status: 400, body: { ok: false, error: 'invalid_url', detail: 'Nur http(s).' } }, 'Serverfehler (HTTP 400): Nur http(s).', before],
    ['403 with detail', { status: 403, body: { detail: 'Deep-Scan ist in deinem Plan nicht enthalten.' } }, 'Serverfehler (HTTP 403): Deep-Scan ist in deinem Plan nicht enthalten.', before],
    ['success: quota from remaining and limit', { status: 200, body: { result: { verdict: 'clean' }, remaining: 7, limit: 10 } }, null, { used: 3, limit: 10, remaining: 7 }],
    ['success without ok still counts', { status: 200, body: { ok: false, result: { verdict: 'clean' }, remaining: 7, limit: 10 } }, null, { used: 3, limit: 10, remaining: 7 }],
    ['success with remaining only keeps the quota', { status: 200, body: { result: { verdict: 'clean' }, remaining: 7 } }, null, before],
  ])('%s', (_n, res, error, quota) => {
    const out = scan_outcome(res, before);
    expect(out.error).toBe(error);
    expect(out.quota).toEqual(quota);
    if (error) expect(out.result).toBeNull();
  });

  it('a quota appears from the first reply when the opening fetch gave none', () => {
    expect(scan_outcome({ status: 200, body: { result: {}, remaining: 4, limit: 5 } }, null).quota).toEqual({ used: 1, limit: 5, remaining: 4 });
  });

  it.each<[string, unknown, boolean, string, number | null, number]>([
    ['flat', { result: { verdict: 'dangerous', score: 88, reasons: [{ rule: 'a' }, 'b'] } }, true, 'dangerous', 88, 2],
    ['nested', { result: { result: { verdict: 'suspicious', score: 40, reasons: ['x'] } } }, true, 'suspicious', 40, 1],
    ['outer wins, missing parts from inside', { result: { verdict: 'clean', result: { verdict: 'dangerous', score: 5 } } }, true, 'clean', 5, 0],
    ['no reasons anywhere', { result: { verdict: 'clean' } }, true, 'clean', null, 0],
    ['no result at all: no card', { remaining: 4, limit: 5 }, false, '', null, 0],
    ['a result that is no object: no card', { result: 'clean' }, false, '', null, 0],
  ])('result: %s', (_n, body, shown, verdict, score, reasons) => {
    const out = scan_outcome({ status: 200, body }, null);
    if (!shown) {
      expect(out.result).toBeNull();
      return;
    }
    expect(out.result).toMatchObject({ verdict, score });
    expect(out.result!.reasons).toHaveLength(reasons);
  });
});

describe('the result card', () => {
  it.each<[string, string, string]>([
    ['clean', 'clean', 'sauber'],
    ['suspicious', 'suspicious', 'verdächtig'],
    ['dangerous', 'dangerous', 'gefährlich'],
    ['phishy', 'neutral', 'phishy'],
    ['', 'neutral', 'unbekannt'],
  ])('verdict %j: %s badge %s', (verdict, tone, label) => {
    expect(result_badge({ verdict })).toEqual({ tone, label });
  });

  it.each<[number | null, string | null]>([
    [0, null],
    [null, null],
    [-3, null],
    [42, '· Score 42'],
  ])('score %j', (score, suffix) => {
    expect(score_suffix({ score })).toBe(suffix);
  });

  it.each<[string, unknown, unknown]>([
    ['rule, points cut to whole, description', { rule: 'sender_spoof', score: 12.7, description: 'Absender gefälscht' }, { key: 'sender_spoof', points: '+12', tone: 'warn', text: 'Absender gefälscht' }],
    ['code and detail of older replies', { code: 'ip_link', score: 31, detail: 'Link auf eine IP' }, { key: 'ip_link', points: '+31', tone: 'err', text: 'Link auf eine IP' }],
    ['label last', { rule: 'x', score: 30, label: 'L' }, { points: '+30', tone: 'warn', text: 'L' }],
    ['11 is amber', { rule: 'x', score: 11 }, { tone: 'warn' }],
    ['10 is muted', { rule: 'x', score: 10 }, { tone: 'muted' }],
    ['no key, no score, no text', {}, { key: 'rule', points: '+0', tone: 'muted', text: '' }],
    ['a score as text counts 0', { rule: 'x', score: '50' }, { points: '+0', tone: 'muted' }],
    ['a lowering reason keeps its sign', { rule: 'known_sender', score: -15 }, { points: '-15', tone: 'muted' }],
  ])('reason: %s', (_n, raw, expected) => {
    expect(reason_line(read_scan_reason(raw))).toMatchObject({ kind: 'record', ...(expected as object) });
  });

  it('a reason sent as plain text is shown as it comes', () => {
    expect(reason_line(read_scan_reason('  Link führt auf eine IP-Adresse '))).toEqual({ kind: 'text', text: '  Link führt auf eine IP-Adresse ' });
  });

  it.each<[string, string]>([
    ['clean', 'Keine auffälligen Muster gefunden.'],
    ['dangerous', 'Keine Detail-Gründe vom Scanner geliefert.'],
    ['', 'Keine Detail-Gründe vom Scanner geliefert.'],
  ])('empty reasons with verdict %j', (verdict, text) => {
    expect(no_reasons_text(read_scan_result({ result: { verdict } }))).toBe(text);
  });
});
