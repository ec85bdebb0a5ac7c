import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import * as api from './api';
import { configure_transport } from './transport';
import { install_fake_host, script_fetch, uninstall_fake_host } from './testing';
import type { SentRequest } from './testing';

const BASE = 'https://svc.test/wp-json/solvane-kivora/v1/';
let sent: SentRequest[];

beforeEach(() => {
  install_fake_host().settings.set('kv_access_token', 'T');
  sent = script_fetch(() => ({ status: 200, body: { ok: true } })).sent;
});
afterEach(() => {
  uninstall_fake_host();
  configure_transport({ fetch: null, baseUrl: null });
});

const last = () => {
  const r = sent[sent.length - 1]!;
  return { method: r.method, path: r.url.slice(BASE.length), body: r.body === undefined ? undefined : JSON.parse(r.body), auth: 'Authorization' in r.headers };
};

describe('queries', () => {
  it.each<[string, () => Promise<unknown>, string]>([
    ['inbox list', () => api.list_messages({ account_id: 3, per_page: 25, page: 1 }), 'inbox/messages?account_id=3&per_page=25&page=1'],
    ['poller', () => api.list_messages({ per_page: 25 }), 'inbox/messages?per_page=25'],
    ['senders, no filters', () => api.list_senders({ account_id: 4 }), 'inbox/senders?account_id=4&page=1&per_page=100'],
    ['senders, no mailbox', () => api.list_senders({ account_id: null, verdict: '', q: '' }), 'inbox/senders?account_id=0&page=1&per_page=100'],
    [
      'senders, every filter, blank and reserved characters',
      () => api.list_senders({ account_id: 4, verdict: 'risky', unsub_only: true, q: ' Rechnung & Co ' }),
      'inbox/senders?account_id=4&page=1&per_page=100&verdict=risky&unsub_only=1&q=+Rechnung+%26+Co+',
    ],
    ['subscriptions with mailbox', () => api.list_subscriptions(7), 'subscriptions?account_id=7'],
    ['subscriptions without mailbox', () => api.list_subscriptions(null), 'subscriptions'],
    ['actions with mailbox', () => api.list_actions({ page: 2, account_id: 7 }), 'actions?page=2&per_page=50&account_id=7'],
    ['actions without mailbox', () => api.list_actions({ page: 1, account_id: null }), 'actions?page=1&per_page=50'],
    ['discovery', () => api.discover_imap('  Max+Test@Example.DE '), 'imap/discover-public?email=max%2Btest%40example.de'],
  ])('%s', async (_n, call, path) => {
    await call();
    expect(last().path).toBe(path);
  });

  it('build_query leaves out null and undefined values and keeps order', () => {
    expect(api.build_query([['b', 2], ['a', null], ['c', 'x y/ä'], ['d', undefined], ['e', 0]])).toBe('b=2&c=x+y%2F%C3%A4&e=0');
  });
});

describe('resource calls', () => {
  it.each<[string, () => Promise<unknown>, { method: string; path: string; body: unknown; auth: boolean }]>([
    ['me', () => api.get_me(), { method: 'GET', path: 'me', body: undefined, auth: true }],
    ['register', () => api.register(' New@Example.DE ', 'Geheim 1'), { method: 'POST', path: 'register', body: { email: 'new@example.de', password: 'Geheim 1' }, auth: false }],
    ['forgot', () => api.forgot_password(' A@B.de'), { method: 'POST', path: 'forgot-password', body: { email: 'a@b.de' }, auth: false }],
    ['reset', () => api.reset_password('tok', 'pw'), { method: 'POST', path: 'reset-password', body: { token: 'tok', password: 'pw' }, auth: false }],
    ['verify, bare', () => api.verify_email('tok'), { method: 'POST', path: 'verify-email', body: { token: 'tok' }, auth: false }],
    [
      'verify, with device',
      () => api.verify_email('tok', 'windows', 'Kivora Desktop'),
      { method: 'POST', path: 'verify-email', body: { token: 'tok', platform: 'windows', device_name: 'Kivora Desktop' }, auth: false },
    ],
    [
      'new mailbox with defaults',
      () => api.create_account({ host: 'imap.x.de', username: 'u', password: 'p', label: 'Arbeit' }),
      { method: 'POST', path: 'accounts', body: { host: 'imap.x.de', port: 993, encryption: 'ssl', username: 'u', password: 'p', label: 'Arbeit', folder: 'INBOX' }, auth: true },
    ],
    [
      'mailbox change without password, empty label',
      () => api.update_account(5, { label: '', host: 'h', port: 143, encryption: 'tls', auto_quarantine_min_score: null, quarantine_folder: '' }),
      { method: 'PATCH', path: 'accounts/5', body: { label: null, host: 'h', port: 143, encryption: 'tls', auto_quarantine_min_score: null, quarantine_folder: '' }, auth: true },
    ],
    ['mailbox test', () => api.test_account(5), { method: 'POST', path: 'accounts/5/test', body: undefined, auth: true }],
    ['mailbox pull', () => api.pull_account(5), { method: 'POST', path: 'accounts/5/pull', body: undefined, auth: true }],
    ['mailbox delete', () => api.delete_account(5), { method: 'DELETE', path: 'accounts/5', body: undefined, auth: true }],
    ['quarantine', () => api.quarantine_message(42), { method: 'POST', path: 'inbox/messages/42/quarantine', body: undefined, auth: true }],
    ['feedback', () => api.send_llm_feedback(42, 'down'), { method: 'POST', path: 'inbox/messages/42/llm-feedback', body: { thumbs: 'down', note: '' }, auth: true }],
    ['subscription purge', () => api.purge_subscription('n@x.de'), { method: 'POST', path: 'subscriptions/purge', body: { from_addr: 'n@x.de', auto_rule: true }, auth: true }],
    [
      'rule, minimal',
      () => api.create_rule({ kind: 'blacklist', match_type: 'from_domain', pattern: 'x.de' }),
      { method: 'POST', path: 'rules', body: { kind: 'blacklist', match_type: 'from_domain', pattern: 'x.de' }, auth: true },
    ],
    ['rule delete', () => api.delete_rule(9), { method: 'DELETE', path: 'rules/9', body: undefined, auth: true }],
    [
      'scan mail',
      () => api.scan_email({ subject: 's', body: '<p>b</p>', from_addr: null, deep: true }),
      { method: 'POST', path: 'scan/email', body: { subject: 's', body: '<p>b</p>', from_addr: null, deep: true }, auth: true },
    ],
    ['undo', () => api.undo_action(3), { method: 'POST', path: 'actions/3/undo', body: undefined, auth: true }],
  ])('%s', async (_n, call, expected) => {
    await call();
    expect(last()).toEqual(expected);
  });

  it('sends the password of a mailbox change only when one was typed', async () => {
    await api.update_account(5, { label: 'L', host: 'h', port: 993, encryption: 'ssl', auto_quarantine_min_score: 80, quarantine_folder: 'Q', password: 'neu' });
    expect(Object.keys(last().body as object)).toEqual(['label', 'host', 'port', 'encryption', 'auto_quarantine_min_score', 'quarantine_folder', 'password']);
  });

  it('push-device body: fresh CSPRNG token with the host prefix, platform, user agent cut to 100', async () => {
    const a = api.push_device_body();
    const b = api.push_device_body();
    expect(a.fcm_token).toMatch(/^desktop-[0-9a-f]{16}$/);
    expect(a.fcm_token).not.toBe(b.fcm_token);
    expect(a.platform).toBe('windows');
    expect(a.device_label.length).toBeLessThanOrEqual(100);
    uninstall_fake_host();
    expect(api.push_device_body()).toMatchObject({ platform: 'web', fcm_token: expect.stringMatching(/^web-[0-9a-f]{16}$/) });
  });

  it('portal addresses live on the service origin', () => {
    expect(api.portal_url('/portal/inbox', [['fingerprint', 'ab cd']])).toBe('https://svc.test/portal/inbox?fingerprint=ab+cd');
  });
});

describe('reading replies', () => {
  it.each<[string, unknown, number, number]>([
    ['items and total', { items: [{ id: 1 }, { id: 2 }], total: 9 }, 2, 9],
    ['absent list and total', { ok: true }, 0, 0],
    ['text body', '<html>', 0, 0],
    ['items not a list', { items: { id: 1 } }, 0, 0],
  ])('list: %s', (_n, body, n, total) => {
    const r = api.read_list(body, api.read_message);
    expect([r.items.length, r.total]).toEqual([n, total]);
  });

  it('single record from item, else the whole body', () => {
    expect(api.read_item({ ok: true, item: { id: 4 } }, api.read_message).id).toBe(4);
    expect(api.read_item({ id: 5, subject: 'bare' }, api.read_message)).toMatchObject({ id: 5, subject: 'bare' });
  });

  it.each<[string, { status: number; body: unknown }, boolean, boolean]>([
    ['200 ok', { status: 200, body: { ok: true } }, true, true],
    ['201 ok', { status: 201, body: { ok: true } }, false, true],
    ['200 without ok', { status: 200, body: { item: {} } }, false, false],
    ['200 text', { status: 200, body: 'ok' }, false, false],
    ['200 ok "true" text', { status: 200, body: { ok: 'true' } }, false, false],
  ])('success test: %s', (_n, res, strict, with201) => {
    expect([api.succeeded(res), api.succeeded(res, true)]).toEqual([strict, with201]);
  });

  it.each<[{ status: number; body: unknown }, string[] | undefined, string]>([
    [{ status: 400, body: { error: 'empty_pattern' } }, undefined, 'empty_pattern'],
    [{ status: 400, body: { detail: 'x' } }, undefined, 'HTTP 400'],
    [{ status: 400, body: { error: '', detail: 'too slow' } }, ['error', 'detail'], 'too slow'],
    [{ status: 200, body: { reason: 'endpoints_dead' } }, ['error', 'reason'], 'endpoints_dead'],
    [{ status: 502, body: '<html>' }, undefined, 'HTTP 502'],
  ])('error text of %j', (res, fields, text) => {
    expect(api.error_code(res, fields)).toBe(text);
  });

  it('applies the record defaults', () => {
    expect(api.read_account({ id: 1, host: 'h' })).toMatchObject({ port: 993, folder: 'INBOX', encryption: 'ssl', label: null, auto_quarantine_min_score: null });
    expect(api.read_customer({ email: 'a@b', imap_quota: 0 })).toMatchObject({ plan_slug: 'free', plan_status: 'active', imap_quota: 1, email_verified: true });
    expect(api.read_customer({ email_verified: false, imap_quota: '3' })).toMatchObject({ email_verified: false, imap_quota: 1 });
    expect(api.read_message({ id: 1, has_attachments: true })).toMatchObject({ attachment_count: 1, folder: 'INBOX', scan_verdict: '', scan_reasons: [] });
    expect(api.read_message({ id: 1, has_attachments: true, attachment_count: 3 }).attachment_count).toBe(3);
  });

  it('reads scan reasons in their alternative forms', () => {
    expect(
      api.read_message({
        scan_reasons: ['plain text', { code: 'unknown_sender', detail: 'd' }, { rule: 'r', label: 'l', score: 12 }, { rule: 'x', description: 'a', detail: 'b' }],
      }).scan_reasons,
    ).toEqual(['plain text', { rule: 'unknown_sender', description: 'd', score: 0 }, { rule: 'r', description: 'l', score: 12 }, { rule: 'x', description: 'a', score: 0 }]);
  });

  it('reads the scan result from the outer level first, then the nested one', () => {
    expect(api.read_scan_result({ result: { verdict: 'clean', score: 3, reasons: [] }, remaining: 4, limit: 5 })).toMatchObject({ verdict: 'clean', score: 3, remaining: 4 });
    expect(api.read_scan_result({ result: { result: { verdict: 'dangerous', score: 90, reasons: ['x'] } } })).toMatchObject({ verdict: 'dangerous', score: 90, reasons: ['x'] });
    expect(api.read_scan_result({ result: { verdict: 'suspicious', result: { verdict: 'clean', score: 7 } } })).toMatchObject({ verdict: 'suspicious', score: 7 });
  });

  it('rated: a verdict, and not pending or scanning', () => {
    expect(api.is_rated({ scan_verdict: 'dangerous', scan_status: 'scanning' })).toBe(false);
    expect(api.is_rated({ scan_verdict: '', scan_status: 'done' })).toBe(false);
    expect(api.is_rated({ scan_verdict: 'clean', scan_status: '' })).toBe(true);
  });

  it.each<[unknown, number | null]>([
    [30, 30],
    [0, null],
    [null, null],
    [undefined, null],
    [2.5, null],
  ])('retention_days %j → %j', (v, d) => {
    expect(api.read_retention_days({ retention_days: v })).toBe(d);
  });
});
