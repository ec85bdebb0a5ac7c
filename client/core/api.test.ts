import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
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
  vi.useRealTimers();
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

  it('portal addresses live on the service origin', () => {
    expect(api.portal_url('/portal/inbox', [['fingerprint', 'ab cd']])).toBe('https://svc.test/portal/inbox?fingerprint=ab+cd');
  });
});

describe('mailbox list handed over at start', () => {
  const KEPT = { status: 200, body: { ok: true, items: [{ id: 9 }] } };
  const asked = () => sent.filter((r) => r.url === `${BASE}accounts` && r.method === 'GET').length;

  it.each<[string, (host: ReturnType<typeof install_fake_host>) => Promise<unknown> | void, number]>([
    ['same session: taken without a call', () => undefined, 0],
    ['another session signed in meanwhile', (h) => void h.settings.set('kv_access_token', 'U'), 1],
    ['a mailbox added meanwhile', () => api.create_account({ host: 'h', username: 'u', password: 'p', label: '' }), 1],
    ['a mailbox removed meanwhile', () => api.delete_account(9), 1],
    ['taken only after the start (a detail opened first)', () => void vi.setSystemTime(Date.now() + 10_000), 1],
  ])('%s', async (_n, between, calls) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const host = install_fake_host();
    host.settings.set('kv_access_token', 'T');
    await api.hand_over_accounts(KEPT);
    await between(host);
    const answer = await api.take_accounts();
    expect(asked()).toBe(calls);
    if (calls === 0) expect(answer).toBe(KEPT);
    await api.take_accounts(); // taken once: the next load asks
    expect(asked()).toBe(calls + 1);
  });
});
