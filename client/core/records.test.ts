import { describe, expect, it } from 'vitest';
import * as records from './records';

describe('reading replies', () => {
  it.each<[string, unknown, number, number]>([
    ['items and total', { items: [{ id: 1 }, { id: 2 }], total: 9 }, 2, 9],
    ['absent list and total', { ok: true }, 0, 0],
    ['text body', '<html>', 0, 0],
    ['items not a list', { items: { id: 1 } }, 0, 0],
  ])('list: %s', (_n, body, n, total) => {
    const r = records.read_list(body, records.read_message);
    expect([r.items.length, r.total]).toEqual([n, total]);
  });

  it.each<[string, { status: number; body: unknown }, boolean, boolean]>([
    ['200 ok', { status: 200, body: { ok: true } }, true, true],
    ['201 ok', { status: 201, body: { ok: true } }, false, true],
    ['200 without ok', { status: 200, body: { item: {} } }, false, false],
    ['200 text', { status: 200, body: 'ok' }, false, false],
    ['200 ok "true" text', { status: 200, body: { ok: 'true' } }, false, false],
  ])('success test: %s', (_n, res, strict, with201) => {
    expect([records.succeeded(res), records.created(res)]).toEqual([strict, with201]);
  });

  it.each<[{ status: number; body: unknown }, string[] | undefined, string]>([
    [{ status: 400, body: { error: 'empty_pattern' } }, undefined, 'empty_pattern'],
    [{ status: 400, body: { detail: 'x' } }, undefined, 'HTTP 400'],
    [{ status: 400, body: { error: '', detail: 'too slow' } }, ['error', 'detail'], 'too slow'],
    [{ status: 200, body: { reason: 'endpoints_dead' } }, ['error', 'reason'], 'endpoints_dead'],
    [{ status: 502, body: '<html>' }, undefined, 'HTTP 502'],
  ])('error text of %j', (res, fields, text) => {
    expect(records.error_code(res, fields)).toBe(text);
  });

  it('applies the record defaults', () => {
    expect(records.read_account({ id: 1, host: 'h' })).toMatchObject({ port: 993, folder: 'INBOX', encryption: 'ssl', label: null, auto_quarantine_min_score: null });
    expect(records.read_customer({ email: 'a@b', imap_quota: 0 })).toMatchObject({ plan_slug: 'free', plan_status: 'active', imap_quota: 1, email_verified: true });
    expect(records.read_customer({ email_verified: false, imap_quota: '3' })).toMatchObject({ email_verified: false, imap_quota: 1 });
    expect(records.read_message({ id: 1, has_attachments: true })).toMatchObject({ attachment_count: null, folder: 'INBOX', scan_verdict: '', scan_reasons: [] });
    expect(records.read_message({ id: 1, has_attachments: true, attachment_count: 3 }).attachment_count).toBe(3);
    // A missing score must stay apart from a score of 0 (the detail shows "—" for it).
    expect([records.read_message({}).scan_score, records.read_message({ scan_score: 0 }).scan_score, records.read_message({ scan_score: '70' }).scan_score]).toEqual([null, 0, null]);
  });

  it('reads scan reasons in their alternative forms', () => {
    expect(
      records.read_message({
        scan_reasons: ['plain text', { code: 'unknown_sender', detail: 'd' }, { rule: 'r', label: 'l', score: 12 }, { rule: 'x', description: 'a', detail: 'b' }],
      }).scan_reasons,
    ).toEqual([
      'plain text',
      { rule: '', key: 'unknown_sender', description: '', text: 'd', points: 0, score: null },
      { rule: 'r', key: 'r', description: '', text: 'l', points: 12, score: 12 },
      { rule: 'x', key: 'x', description: 'a', text: 'a', points: 0, score: null },
    ]);
    // A score given as a number text counts as the AI card's score, but adds no points to a chip.
    expect(records.read_scan_reason({ rule: 'llm_analysis', score: '45' })).toMatchObject({ points: 0, score: 45 });
  });

  it('reads the scan result from the outer level first, then the nested one', () => {
    expect(records.read_scan_result({ result: { verdict: 'clean', score: 3, reasons: [] }, remaining: 4, limit: 5 })).toMatchObject({ verdict: 'clean', score: 3, remaining: 4 });
    expect(records.read_scan_result({ result: { result: { verdict: 'dangerous', score: 90, reasons: ['x'] } } })).toMatchObject({ verdict: 'dangerous', score: 90, reasons: ['x'] });
    expect(records.read_scan_result({ result: { verdict: 'suspicious', result: { verdict: 'clean', score: 7 } } })).toMatchObject({ verdict: 'suspicious', score: 7 });
  });

  it('rated: a verdict, and not pending or scanning', () => {
    expect(records.is_rated({ scan_verdict: 'dangerous', scan_status: 'scanning' })).toBe(false);
    expect(records.is_rated({ scan_verdict: '', scan_status: 'done' })).toBe(false);
    expect(records.is_rated({ scan_verdict: 'clean', scan_status: '' })).toBe(true);
  });

  it.each<[unknown, number | null]>([
    [30, 30],
    [0, null],
    [null, null],
    [undefined, null],
    [2.5, null],
  ])('retention_days %j → %j', (v, d) => {
    expect(records.read_retention_days({ retention_days: v })).toBe(d);
  });
});

describe('replies that count only with ok, customers and quarantine', () => {
  it.each<[string, { status: number; body: unknown }, number[]]>([
    ['ok with items', { status: 200, body: { ok: true, items: [{ id: 2 }] } }, [2]],
    ['items without ok', { status: 200, body: { items: [{ id: 2 }] } }, []],
    ['ok without items', { status: 200, body: { ok: true } }, []],
    ['text body', { status: 502, body: '<html>' }, []],
  ])('ok_items: %s', (_n, res, ids) => {
    expect(records.ok_items(res, records.read_account).map((a) => a.id)).toEqual(ids);
  });

  it.each<[unknown, string | null]>([
    [{ ok: true, customer: { email: 'a@b.de' } }, 'a@b.de'],
    [{ ok: true, customer: null }, null],
    [{ ok: true, customer: 'x' }, null],
    [{ ok: true }, null],
    ['<html>', null],
  ])('customer_of %j', (body, email) => {
    expect(records.customer_of(body)?.email ?? null).toBe(email);
  });

  it.each<[unknown, boolean]>([
    [7, true],
    [0, false],
    [null, false],
    ['', false],
    [undefined, false],
  ])('quarantine_action_id %j → in quarantine %s', (v, q) => {
    expect(records.is_quarantined(records.read_message({ quarantine_action_id: v }))).toBe(q);
  });

  it('finds the record of a reply in item, else the whole body, else nowhere', () => {
    expect(records.item_object({ ok: true, item: { id: 4 } })).toEqual({ id: 4 });
    expect(records.item_object({ id: 5 })).toEqual({ id: 5 });
    expect(records.item_object('<html>proxy</html>')).toBeNull();
    expect(records.item_object([1, 2])).toBeNull();
  });
});
