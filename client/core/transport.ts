// The one road to the service: builds requests, attaches and renews the bearer token, and turns
// every answered call into a ServiceResponse. HTTP error statuses are results; only a call that
// got no answer fails.
import { client_platform, default_device_name } from './device';
import { host_bridge } from './host';
import { body_field, customer_of, is_ok, read_customer, type Customer, type ServiceResponse } from './records';
import { KEY_ACCESS_TOKEN, KEY_REFRESH_TOKEN, settings_delete, settings_read, settings_write } from './settings';

declare const __KIVORA_SERVICE_URL__: string | undefined;

export const SERVICE_PATH = '/wp-json/solvane-kivora/v1/';
const FALLBACK_SERVICE_URL = 'https://app.kivora.example/wp-json/solvane-kivora/v1/';

export type HttpMethod = 'GET' | 'POST' | 'PATCH' | 'DELETE';

export type FetchLike = (url: string, init: { method: string; headers: Record<string, string>; body?: string }) => Promise<{
  status: number;
  text(): Promise<string>;
}>;

interface TransportConfig {
  fetch: FetchLike | null;
  baseUrl: string | null;
}

const config: TransportConfig = { fetch: null, baseUrl: null };

/**
 * Replaces the fetch function and/or pins the base URL (tests, benchmarks). Passing null restores
 * the default for that field.
 */
export function configure_transport(next: { fetch?: FetchLike | null; baseUrl?: string | null }): void {
  if ('fetch' in next) config.fetch = next.fetch ?? null;
  if ('baseUrl' in next) config.baseUrl = next.baseUrl ?? null;
  shared_refresh = null;
}

function do_fetch(): FetchLike {
  if (config.fetch) return config.fetch;
  const f = (globalThis as { fetch?: FetchLike }).fetch;
  if (!f) throw new Error('fetch is not available');
  return f.bind(globalThis) as FetchLike;
}

function with_slash(u: string): string {
  return u.endsWith('/') ? u : `${u}/`;
}

function compiled_service_url(): string {
  return typeof __KIVORA_SERVICE_URL__ === 'string' && __KIVORA_SERVICE_URL__ ? __KIVORA_SERVICE_URL__ : FALLBACK_SERVICE_URL;
}

/**
 * The service base URL, ending in "/". Inside the host it is what the host hands over (its own
 * setting); a page served over http(s) talks to its own origin; otherwise the compiled-in value.
 * Nothing in the page's address or a link can change it.
 */
export function service_base_url(): string {
  if (config.baseUrl) return with_slash(config.baseUrl);
  const h = host_bridge();
  const fromHost = h?.config?.serviceBaseUrl;
  if (h) return with_slash(typeof fromHost === 'string' && fromHost ? fromHost : compiled_service_url());
  const loc = (globalThis as { location?: Location }).location;
  if (loc && (loc.protocol === 'http:' || loc.protocol === 'https:')) return `${loc.origin}${SERVICE_PATH}`;
  return with_slash(compiled_service_url());
}

/** The origin of the service; the web portal's pages live under it. */
export function portal_base_url(): string {
  const h = host_bridge();
  const fromHost = h?.config?.portalBaseUrl;
  if (!config.baseUrl && h && typeof fromHost === 'string' && fromHost) return fromHost.replace(/\/+$/, '');
  return new URL(service_base_url()).origin;
}

function resource_url(path: string): string {
  return service_base_url() + (path.startsWith('/') ? path.slice(1) : path);
}

async function read_body(res: { text(): Promise<string> }): Promise<unknown> {
  const text = await res.text();
  if (text === '') return '';
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

// --- tokens -----------------------------------------------------------------------------------

/** The stored access token, or null. */
export async function read_access_token(): Promise<string | null> {
  const v = await settings_read(KEY_ACCESS_TOKEN);
  return typeof v === 'string' && v !== '' ? v : null;
}

/** Whether a reply carries a usable token pair. */
export function has_token_pair(reply: unknown): boolean {
  const a = body_field(reply, 'access_token');
  const r = body_field(reply, 'refresh_token');
  return typeof a === 'string' && a !== '' && typeof r === 'string' && r !== '';
}

/**
 * Stores the reply's access token, then its refresh token. A reply without a refresh token removes
 * the stored one rather than leaving an old refresh token paired with a new access token; a reply
 * without an access token stores nothing and fails.
 */
export async function store_tokens(reply: unknown): Promise<void> {
  const access = body_field(reply, 'access_token');
  const refresh = body_field(reply, 'refresh_token');
  if (typeof access !== 'string' || access === '') throw new Error('reply carries no access token');
  await settings_write(KEY_ACCESS_TOKEN, access);
  if (typeof refresh === 'string' && refresh !== '') await settings_write(KEY_REFRESH_TOKEN, refresh);
  else await settings_delete(KEY_REFRESH_TOKEN);
}

export async function clear_tokens(): Promise<void> {
  await settings_delete(KEY_ACCESS_TOKEN);
  await settings_delete(KEY_REFRESH_TOKEN);
}

// With rotating refresh tokens, two refreshes in parallel would spend the same refresh token
// twice: the second is refused and deletes the pair the first just stored. So calls that meet a
// 401 at the same time share one refresh, and inside the program the host makes it (its one
// refresher serves the host's own calls too); in a browser the page refreshes itself.
let shared_refresh: Promise<boolean> | null = null;

/** The refresh the page makes itself, in a browser (and the test host's stand-in for the program's). */
export async function refresh_in_page(): Promise<boolean> {
  const refresh = await settings_read(KEY_REFRESH_TOKEN);
  if (typeof refresh !== 'string' || refresh === '') return false;
  const res = await do_fetch()(resource_url('mobile/refresh'), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ refresh_token: refresh }),
  });
  // A service that is down or busy has refused nothing: the pair stays for the next try.
  if (res.status >= 500 || res.status === 408 || res.status === 429) throw new Error(`refresh: HTTP ${res.status}`);
  if (res.status < 200 || res.status > 299) {
    await clear_tokens();
    return false;
  }
  const text = await res.text();
  const reply: unknown = JSON.parse(text); // a 2xx that is not JSON fails the refresh, tokens untouched
  if (is_ok(reply) && has_token_pair(reply)) {
    await store_tokens(reply);
    return true;
  }
  await clear_tokens();
  return false;
}

/**
 * Inside the program the host is the pair's one refresher, for the page and for itself; the page
 * says which access token its refused call used, so a pair renewed meanwhile is not renewed again.
 */
async function renew_pair(used: string | null): Promise<boolean> {
  const h = host_bridge();
  if (!h) return refresh_in_page();
  const answer = (await h.invoke('session_refresh', { token: used ?? '' })) as { renewed?: unknown } | null;
  return answer?.renewed === true;
}

/** Renews the token pair the refused call used (`used`); true when a new pair is stored. */
export function refresh_tokens(used: string | null = null): Promise<boolean> {
  if (!shared_refresh) {
    const p = renew_pair(used);
    shared_refresh = p;
    const done = () => {
      if (shared_refresh === p) shared_refresh = null;
    };
    p.then(done, done);
  }
  return shared_refresh;
}

// --- authenticated and public calls -----------------------------------------------------------

async function send(method: HttpMethod, path: string, body: unknown, token: string | null, json_always: boolean) {
  const headers: Record<string, string> = {};
  if (token) headers['Authorization'] = `Bearer ${token}`;
  const init: { method: string; headers: Record<string, string>; body?: string } = { method, headers };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  } else if (json_always) {
    headers['Content-Type'] = 'application/json';
  }
  return do_fetch()(resource_url(path), init);
}

/**
 * An authenticated call. A 401 on the first attempt renews the token pair once and repeats the
 * call with the new token; the repeat's answer is the result whatever its status.
 */
export async function service_request<B = unknown>(method: HttpMethod, path: string, body?: unknown): Promise<ServiceResponse<B>> {
  const token = await read_access_token();
  const first = await send(method, path, body, token, false);
  if (first.status === 401) {
    let renewed: boolean;
    if (shared_refresh) {
      renewed = await shared_refresh;
    } else {
      // Another call may have renewed the pair while this one was on the wire: use it.
      const now = await read_access_token();
      renewed = now !== null && now !== token ? true : await refresh_tokens(token);
    }
    if (renewed) {
      const second = await send(method, path, body, await read_access_token(), false);
      return { status: second.status, body: (await read_body(second)) as B };
    }
  }
  return { status: first.status, body: (await read_body(first)) as B };
}

export const service_get = <B = unknown>(path: string) => service_request<B>('GET', path);
export const service_post = <B = unknown>(path: string, body?: unknown) => service_request<B>('POST', path, body);
export const service_patch = <B = unknown>(path: string, body: unknown) => service_request<B>('PATCH', path, body);
export const service_delete = <B = unknown>(path: string) => service_request<B>('DELETE', path);

/** A call for a signed-out user: never carries a token, never refreshes. */
export async function public_request<B = unknown>(method: HttpMethod, path: string, body?: unknown): Promise<ServiceResponse<B>> {
  const res = await send(method, path, body, null, true);
  return { status: res.status, body: (await read_body(res)) as B };
}

// --- session ----------------------------------------------------------------------------------

/** A successful sign-in gives the customer; a reply without one gives the client's defaults. */
export type SignInResult = { ok: true; customer: Customer } | { ok: false; error: string };

/** Signs in; a call without an answer or a reply that is not JSON fails with an error. */
export async function sign_in(email: string, password: string, device_name?: string): Promise<SignInResult> {
  const res = await do_fetch()(resource_url('mobile/login'), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({
      email,
      password,
      platform: client_platform(),
      device_name: device_name ? device_name : default_device_name(),
    }),
  });
  const reply: unknown = JSON.parse(await res.text());
  if (res.status >= 200 && res.status <= 299 && is_ok(reply) && has_token_pair(reply)) {
    await store_tokens(reply);
    return { ok: true, customer: customer_of(reply) ?? read_customer({}) };
  }
  const error = body_field(reply, 'error');
  return { ok: false, error: typeof error === 'string' && error !== '' ? error : `HTTP ${res.status}` };
}

/** Forgets the session locally; the service is not called. */
export async function sign_out(): Promise<void> {
  await clear_tokens();
}
