import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  clear_tokens,
  configure_transport,
  portal_base_url,
  public_request,
  read_access_token,
  refresh_tokens,
  service_base_url,
  service_get,
  service_post,
  service_request,
  sign_in,
  sign_out,
  store_tokens,
} from './transport';
import { install_fake_host, script_fetch, uninstall_fake_host } from './testing';
import type { FakeHost, Reply, SentRequest } from './testing';

const BASE = 'https://svc.test/wp-json/solvane-kivora/v1/';
let fake: FakeHost;

beforeEach(() => {
  fake = install_fake_host();
});
afterEach(() => {
  uninstall_fake_host();
  configure_transport({ fetch: null, baseUrl: null });
});

function signed_in(access = 'A1', refresh = 'R1') {
  fake.settings.set('kv_access_token', access);
  fake.settings.set('kv_refresh_token', refresh);
}

/** A service whose protected resource accepts only `valid` and whose refresh answers `refresh`. */
function service(opts: { valid: string; refresh: (req: SentRequest) => Reply | Promise<Reply> }) {
  return script_fetch((req) => {
    if (req.url === `${BASE}mobile/refresh`) return opts.refresh(req);
    return req.headers['Authorization'] === `Bearer ${opts.valid}` ? { status: 200, body: { ok: true } } : { status: 401, body: { error: 'token_expired' } };
  });
}

const good_refresh = (): Reply => ({ status: 200, body: { ok: true, access_token: 'A2', refresh_token: 'R2' } });

describe('request building', () => {
  it.each([
    ['inbox/messages/42/rescan', `${BASE}inbox/messages/42/rescan`],
    ['/inbox/messages/42/rescan', `${BASE}inbox/messages/42/rescan`],
    ['me', `${BASE}me`],
  ])('path %s reaches %s', async (path, url) => {
    const { sent } = script_fetch(() => ({ status: 200, body: {} }));
    await service_get(path);
    expect(sent[0]!.url).toBe(url);
  });

  it('sends the JSON body and its Content-Type only when a body is given, even an empty object', async () => {
    signed_in();
    const { sent } = script_fetch(() => ({ status: 200, body: {} }));
    await service_post('accounts/1/test');
    await service_post('rules', {});
    await service_request('PATCH', 'accounts/1', { label: null, port: 993 });
    expect(sent.map((r) => [r.method, r.headers, r.body])).toEqual([
      ['POST', { Authorization: 'Bearer A1' }, undefined],
      ['POST', { Authorization: 'Bearer A1', 'Content-Type': 'application/json' }, '{}'],
      ['PATCH', { Authorization: 'Bearer A1', 'Content-Type': 'application/json' }, '{"label":null,"port":993}'],
    ]);
  });

  it('sends no Authorization header while signed out or with an empty stored token', async () => {
    const { sent } = script_fetch(() => ({ status: 200, body: {} }));
    await service_get('me');
    fake.settings.set('kv_access_token', '');
    await service_get('me');
    expect(sent.map((r) => r.headers)).toEqual([{}, {}]);
  });

  it.each<[string, Reply, unknown]>([
    ['JSON', { status: 200, body: { ok: true, items: [1] } }, { ok: true, items: [1] }],
    ['204 without body', { status: 204 }, ''],
    ['empty body on 200', { status: 200, body: '' }, ''],
    ['HTML error page', { status: 502, body: '<html>Bad Gateway</html>' }, '<html>Bad Gateway</html>'],
    ['JSON scalar', { status: 200, body: '42' }, 42],
  ])('a %s reply becomes a ServiceResponse', async (_name, reply, body) => {
    script_fetch(() => reply);
    const res = await service_get('x');
    expect(res).toEqual({ status: (reply as { status: number }).status, body });
  });

  it('fails only when no answer arrives; HTTP errors are results', async () => {
    script_fetch(() => ({ status: 500, body: { error: 'boom' } }));
    await expect(service_get('x')).resolves.toEqual({ status: 500, body: { error: 'boom' } });
    script_fetch(() => new TypeError('Failed to fetch'));
    await expect(service_get('x')).rejects.toThrow('Failed to fetch');
  });

  it('fails when the settings store cannot be opened, and keeps failing without reopening', async () => {
    let opens = 0;
    fake.handlers.settings_open = () => {
      opens++;
      throw new Error('settings file unreadable');
    };
    const { sent } = script_fetch(() => ({ status: 200, body: {} }));
    await expect(service_get('me')).rejects.toThrow('settings file unreadable');
    await expect(service_get('me')).rejects.toThrow('settings file unreadable');
    expect(opens).toBe(1);
    expect(sent).toHaveLength(0);
  });
});

describe('token renewal', () => {
  it('401 → refresh → exactly one retry with the new token', async () => {
    signed_in();
    const { sent } = service({ valid: 'A2', refresh: good_refresh });
    const res = await service_get('inbox/messages');
    expect(res.status).toBe(200);
    expect(sent.map((r) => [r.url.slice(BASE.length), r.headers])).toEqual([
      ['inbox/messages', { Authorization: 'Bearer A1' }],
      ['mobile/refresh', { 'Content-Type': 'application/json' }],
      ['inbox/messages', { Authorization: 'Bearer A2' }],
    ]);
    expect(JSON.parse(sent[1]!.body!)).toEqual({ refresh_token: 'R1' });
    expect([fake.settings.get('kv_access_token'), fake.settings.get('kv_refresh_token')]).toEqual(['A2', 'R2']);
  });

  it('inside the program the host renews the pair: the page asks with the token it used and never refreshes itself', async () => {
    signed_in();
    fake.handlers.session_refresh = (a) => {
      fake.settings.set('kv_access_token', 'A2');
      return { renewed: a.token === 'A1' };
    };
    const { sent } = service({ valid: 'A2', refresh: good_refresh });
    expect((await service_get('inbox/messages')).status).toBe(200);
    expect(sent.map((r) => r.url.slice(BASE.length))).toEqual(['inbox/messages', 'inbox/messages']);
    expect(fake.calls.filter((c) => c.op === 'session_refresh').map((c) => c.args)).toEqual([{ token: 'A1' }]);
  });

  it('writes the access token before the refresh token', async () => {
    signed_in();
    service({ valid: 'A2', refresh: good_refresh });
    await service_get('x');
    const puts = fake.calls.filter((c) => c.op === 'settings_put').map((c) => c.args.key);
    expect(puts).toEqual(['kv_access_token', 'kv_refresh_token']);
  });

  it('returns a 401 on the retry as it is and does not refresh again', async () => {
    signed_in();
    const { sent } = service({ valid: 'never', refresh: good_refresh });
    const res = await service_get('x');
    expect(res).toEqual({ status: 401, body: { error: 'token_expired' } });
    expect(sent.filter((r) => r.url.endsWith('mobile/refresh'))).toHaveLength(1);
    expect(sent).toHaveLength(3);
  });

  it('returns the 401 and keeps the access token when no refresh token is stored', async () => {
    fake.settings.set('kv_access_token', 'A1');
    const { sent } = service({ valid: 'A2', refresh: good_refresh });
    const res = await service_get('x');
    expect(res.status).toBe(401);
    expect(sent).toHaveLength(1);
    expect(fake.settings.get('kv_access_token')).toBe('A1');
  });

  it.each<[string, Reply]>([
    ['200 with ok false', { status: 200, body: { ok: false, error: 'invalid_refresh' } }],
    ['200 without ok', { status: 200, body: { access_token: 'A2', refresh_token: 'R2' } }],
    ['200 ok without a token pair', { status: 200, body: { ok: true } }],
    ['401', { status: 401, body: { error: 'invalid_refresh' } }],
    ['400', { status: 400, body: { error: 'bad_request' } }],
  ])('a refresh answered %s clears both tokens and gives the first 401', async (_n, reply) => {
    signed_in();
    const { sent } = service({ valid: 'A2', refresh: () => reply });
    const res = await service_get('x');
    expect(res.status).toBe(401);
    expect(sent).toHaveLength(2);
    expect(fake.settings.has('kv_access_token')).toBe(false);
    expect(fake.settings.has('kv_refresh_token')).toBe(false);
  });

  it.each<[string, Reply]>([
    ['cannot connect', new TypeError('Failed to fetch')],
    ['answers 200 with a non-JSON body', { status: 200, body: 'maintenance' }],
    ['answers 500 with an HTML page', { status: 500, body: '<html>oops</html>' }],
    ['answers 503 (down for maintenance)', { status: 503, body: '' }],
    ['answers 429 (busy)', { status: 429, body: { error: 'rate_limited' } }],
  ])('a refresh that %s fails the call and leaves the tokens', async (_n, reply) => {
    signed_in();
    service({ valid: 'A2', refresh: () => reply });
    await expect(service_get('x')).rejects.toThrow();
    expect([fake.settings.get('kv_access_token'), fake.settings.get('kv_refresh_token')]).toEqual(['A1', 'R1']);
  });

  it('concurrent calls that meet 401 share one refresh (rotating refresh tokens)', async () => {
    signed_in();
    let refreshes = 0;
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    // A rotating service: each refresh token works once.
    let live_refresh = 'R1';
    const { sent } = service({
      valid: 'A2',
      refresh: async (req) => {
        refreshes++;
        await gate;
        const presented = JSON.parse(req.body!).refresh_token;
        if (presented !== live_refresh) return { status: 401, body: { ok: false, error: 'invalid_refresh' } };
        live_refresh = 'R2';
        return good_refresh();
      },
    });
    const calls = [service_get('a'), service_get('b'), service_get('c')];
    await new Promise((r) => setTimeout(r, 10));
    release();
    const results = await Promise.all(calls);
    expect(results.map((r) => r.status)).toEqual([200, 200, 200]);
    expect(refreshes).toBe(1);
    expect(sent.filter((r) => !r.url.endsWith('mobile/refresh')).slice(3).map((r) => r.headers['Authorization'])).toEqual([
      'Bearer A2',
      'Bearer A2',
      'Bearer A2',
    ]);
    expect(fake.settings.get('kv_refresh_token')).toBe('R2');
  });

  it('a call whose 401 arrives after another call already renewed the pair retries without refreshing', async () => {
    signed_in();
    let refreshes = 0;
    let release_slow!: () => void;
    const slow_gate = new Promise<void>((r) => (release_slow = r));
    const { sent } = script_fetch(async (req) => {
      if (req.url.endsWith('mobile/refresh')) {
        refreshes++;
        return good_refresh();
      }
      if (req.url.endsWith('slow') && req.headers['Authorization'] === 'Bearer A1') await slow_gate;
      return req.headers['Authorization'] === 'Bearer A2' ? { status: 200, body: { ok: true } } : { status: 401, body: {} };
    });
    const slow = service_get('slow');
    await service_get('fast'); // meets 401, refreshes, retries
    release_slow();
    expect((await slow).status).toBe(200);
    expect(refreshes).toBe(1);
    expect(sent.filter((r) => r.url.endsWith('slow')).map((r) => r.headers['Authorization'])).toEqual(['Bearer A1', 'Bearer A2']);
  });

  it('refresh_tokens without a stored refresh token gives false and sends nothing', async () => {
    const { sent } = script_fetch(good_refresh);
    await expect(refresh_tokens()).resolves.toBe(false);
    expect(sent).toHaveLength(0);
  });
});

describe('public calls', () => {
  it('never carry Authorization, always carry Content-Type, and do not refresh on 401', async () => {
    signed_in();
    const { sent } = script_fetch(() => ({ status: 401, body: { error: 'x' } }));
    const res = await public_request('GET', 'imap/discover-public?email=a%40b.de');
    await public_request('POST', 'forgot-password', { email: 'a@b.de' });
    expect(res.status).toBe(401);
    expect(sent.map((r) => [r.method, r.url.slice(BASE.length), r.headers, r.body])).toEqual([
      ['GET', 'imap/discover-public?email=a%40b.de', { 'Content-Type': 'application/json' }, undefined],
      ['POST', 'forgot-password', { 'Content-Type': 'application/json' }, '{"email":"a@b.de"}'],
    ]);
  });
});

describe('sign_in and sign_out', () => {
  it('posts the four fields and stores the pair on success', async () => {
    const { sent } = script_fetch(() => ({ status: 200, body: { ok: true, access_token: 'A9', refresh_token: 'R9', customer: { email: 'x@y.de' } } }));
    const r = await sign_in(' Mixed@Case.DE ', 'pw', '');
    expect(r).toMatchObject({ ok: true, customer: { email: 'x@y.de', plan_slug: 'free' } });
    expect(sent[0]!.url).toBe(`${BASE}mobile/login`);
    expect(sent[0]!.headers).toEqual({ 'Content-Type': 'application/json' });
    const body = JSON.parse(sent[0]!.body!);
    expect(Object.keys(body)).toEqual(['email', 'password', 'platform', 'device_name']);
    expect(body.email).toBe(' Mixed@Case.DE ');
    expect(body.platform).toBe('windows');
    expect(typeof body.device_name).toBe('string');
    expect(await read_access_token()).toBe('A9');
  });

  it('uses the caller device name when given', async () => {
    const { sent } = script_fetch(() => ({ status: 200, body: { ok: true, access_token: 'a', refresh_token: 'r' } }));
    await sign_in('a@b.de', 'pw', 'Büro-Rechner');
    expect(JSON.parse(sent[0]!.body!).device_name).toBe('Büro-Rechner');
  });

  it.each<[string, Reply, string]>([
    ['403 email_not_verified', { status: 403, body: { ok: false, error: 'email_not_verified' } }, 'email_not_verified'],
    ['401 invalid_credentials', { status: 401, body: { ok: false, error: 'invalid_credentials' } }, 'invalid_credentials'],
    ['500 without error', { status: 500, body: { ok: false } }, 'HTTP 500'],
    ['200 with ok false and no error', { status: 200, body: { ok: false } }, 'HTTP 200'],
    ['200 ok without tokens', { status: 200, body: { ok: true, customer: {} } }, 'HTTP 200'],
  ])('answered %s gives failure %s and stores nothing', async (_n, reply, error) => {
    script_fetch(() => reply);
    await expect(sign_in('a@b.de', 'pw')).resolves.toEqual({ ok: false, error });
    expect(fake.settings.size).toBe(0);
  });

  it.each<[string, Reply]>([
    ['cannot connect', new TypeError('Failed to fetch')],
    ['answers with a non-JSON page', { status: 502, body: '<html>Bad Gateway</html>' }],
  ])('fails with an error when it %s', async (_n, reply) => {
    script_fetch(() => reply);
    await expect(sign_in('a@b.de', 'pw')).rejects.toThrow();
  });

  it.each<[string, unknown, Record<string, string>]>([
    ['a full pair', { access_token: 'A', refresh_token: 'R' }, { kv_access_token: 'A', kv_refresh_token: 'R' }],
    ['no refresh token: the old one goes', { access_token: 'A' }, { kv_access_token: 'A' }],
  ])('store_tokens with %s', async (_n, reply, stored) => {
    signed_in('old-A', 'old-R');
    await store_tokens(reply);
    expect(Object.fromEntries(fake.settings)).toEqual(stored);
  });

  it('store_tokens without an access token fails and keeps the stored pair', async () => {
    signed_in('old-A', 'old-R');
    await expect(store_tokens({ refresh_token: 'R' })).rejects.toThrow();
    expect(Object.fromEntries(fake.settings)).toEqual({ kv_access_token: 'old-A', kv_refresh_token: 'old-R' });
  });

  it('sign_out deletes both tokens without a service call; other keys survive', async () => {
    signed_in();
    fake.settings.set('kv_poll_interval_ms', '60000');
    const { sent } = script_fetch(() => ({ status: 200 }));
    await sign_out();
    expect([...fake.settings.keys()]).toEqual(['kv_poll_interval_ms']);
    expect(sent).toHaveLength(0);
    const removes = fake.calls.filter((c) => c.op === 'settings_remove').map((c) => c.args.key);
    expect(removes).toEqual(['kv_access_token', 'kv_refresh_token']);
    await clear_tokens(); // removing absent keys is no error
  });
});

describe('base URL', () => {
  it('inside the host uses the URL the host hands over', () => {
    configure_transport({ baseUrl: null });
    install_fake_host({ serviceBaseUrl: 'http://127.0.0.1:9999/wp-json/solvane-kivora/v1', portalBaseUrl: 'http://127.0.0.1:9999' });
    expect(service_base_url()).toBe('http://127.0.0.1:9999/wp-json/solvane-kivora/v1/');
    expect(portal_base_url()).toBe('http://127.0.0.1:9999');
  });

  it('outside the host, without an http(s) document, uses the compiled-in URL', () => {
    uninstall_fake_host();
    configure_transport({ baseUrl: null });
    expect(service_base_url()).toBe('https://app.kivora.example/wp-json/solvane-kivora/v1/');
    expect(portal_base_url()).toBe('https://app.kivora.example');
  });
});
