// One typed function per service resource. Each gives the raw ServiceResponse; the caller judges
// it and reads its records with `records.ts` (`succeeded`, `error_code`, `read_list`, `read_message` …).
import { portal_base_url, public_request, read_access_token, service_delete, service_get, service_patch, service_post } from './transport';
import type { MatchType, RuleKind, ServiceResponse } from './records';

// --- queries ----------------------------------------------------------------------------------

export type QueryValue = string | number | boolean | null | undefined;

/**
 * Form-encoded query text from pairs in the given order (a blank becomes "+"). Pairs whose value is
 * null or undefined are left out entirely.
 */
export function build_query(pairs: ReadonlyArray<readonly [string, QueryValue]>): string {
  const q = new URLSearchParams();
  for (const [k, v] of pairs) {
    if (v === null || v === undefined) continue;
    q.append(k, typeof v === 'boolean' ? (v ? '1' : '0') : String(v));
  }
  return q.toString();
}

function with_query(path: string, pairs: ReadonlyArray<readonly [string, QueryValue]>): string {
  const q = build_query(pairs);
  return q ? `${path}?${q}` : path;
}

/** An address of the service's web portal, e.g. portal_url('/portal/inbox', [['fingerprint', fp]]). */
export function portal_url(path: string, pairs: ReadonlyArray<readonly [string, QueryValue]> = []): string {
  return portal_base_url() + with_query(path.startsWith('/') ? path : `/${path}`, pairs);
}

const id_path = (base: string, id: number, tail = '') => `${base}/${Math.trunc(id)}${tail}`;

// --- session and customer ---------------------------------------------------------------------

export const get_me = () => service_get('me');

/** How the signed-out calls send an address: trimmed and lower-cased. */
export function normalise_email(email: string): string {
  return email.trim().toLowerCase();
}

export const register = (email: string, password: string) =>
  public_request('POST', 'register', { email: normalise_email(email), password });

export const forgot_password = (email: string) => public_request('POST', 'forgot-password', { email: normalise_email(email) });

export const reset_password = (token: string, password: string) => public_request('POST', 'reset-password', { token, password });

/** `platform` and `device_name` are sent only when given. */
export function verify_email(token: string, platform?: string, device_name?: string) {
  const body: Record<string, string> = { token };
  if (platform) body.platform = platform;
  if (device_name) body.device_name = device_name;
  return public_request('POST', 'verify-email', body);
}

export const discover_imap = (email: string) =>
  public_request('GET', `imap/discover-public?email=${encodeURIComponent(normalise_email(email))}`);

// --- mailboxes --------------------------------------------------------------------------------

export const list_accounts = () => service_get('accounts');

// At start (and after a sign-in) the root asks for the mailbox list to decide on the wizard, and
// the inbox asks again a moment later to draw its tabs. The root hands its answer over instead;
// the next mailbox load of the same session takes it, once, so every later load asks afresh. It
// serves the view that shows with it, not one opened much later (a start on a message's detail).
const HAND_OVER_MS = 10_000;
let handed_over: { token: string | null; at: number; answer: ServiceResponse } | null = null;

/** Keeps an `accounts` answer for the next `take_accounts` of the session it was asked in. */
export async function hand_over_accounts(answer: ServiceResponse): Promise<void> {
  handed_over = { token: await read_access_token(), at: Date.now(), answer };
}

/** The handed-over `accounts` answer when it is fresh and still the same session's, else a new call. */
export async function take_accounts(): Promise<ServiceResponse> {
  const kept = handed_over;
  handed_over = null;
  const fresh = kept !== null && Date.now() - kept.at < HAND_OVER_MS;
  if (fresh && kept.token !== null && kept.token === (await read_access_token())) return kept.answer;
  return list_accounts();
}

export interface NewAccount {
  host: string;
  port?: number;
  encryption?: string;
  username: string;
  password: string;
  label: string;
  folder?: string;
}

export function create_account(a: NewAccount) {
  handed_over = null; // a change of the mailboxes outdates a kept list
  return service_post('accounts', {
    host: a.host,
    port: a.port ?? 993,
    encryption: a.encryption || 'ssl',
    username: a.username,
    password: a.password,
    label: a.label,
    folder: a.folder || 'INBOX',
  });
}

export const get_account = (id: number) => service_get(id_path('accounts', id));

export interface AccountChanges {
  label: string;
  host: string;
  port: number;
  encryption: string;
  auto_quarantine_min_score: number | null;
  quarantine_folder: string;
  /** Sent only when the user typed a new one. */
  password?: string;
}

export function update_account(id: number, c: AccountChanges) {
  const body: Record<string, unknown> = {
    label: c.label === '' ? null : c.label,
    host: c.host,
    port: c.port,
    encryption: c.encryption,
    auto_quarantine_min_score: c.auto_quarantine_min_score,
    quarantine_folder: c.quarantine_folder,
  };
  if (c.password) body.password = c.password;
  handed_over = null;
  return service_patch(id_path('accounts', id), body);
}

export function delete_account(id: number) {
  handed_over = null;
  return service_delete(id_path('accounts', id));
}
export const test_account = (id: number) => service_post(id_path('accounts', id, '/test'));
export const pull_account = (id: number) => service_post(id_path('accounts', id, '/pull'));

// --- messages ---------------------------------------------------------------------------------

export const list_messages = (q: { account_id?: number; per_page?: number; page?: number }) =>
  service_get(with_query('inbox/messages', [['account_id', q.account_id], ['per_page', q.per_page], ['page', q.page]]));

export const get_message = (id: number) => service_get(id_path('inbox/messages', id));
export const quarantine_message = (id: number) => service_post(id_path('inbox/messages', id, '/quarantine'));
export const purge_message = (id: number) => service_post(id_path('inbox/messages', id, '/purge'));
export const rescan_message = (id: number) => service_post(id_path('inbox/messages', id, '/rescan'));
export const send_llm_feedback = (id: number, thumbs: 'up' | 'down') =>
  service_post(id_path('inbox/messages', id, '/llm-feedback'), { thumbs, note: '' });

// --- senders and newsletters ------------------------------------------------------------------

export type SenderVerdictFilter = 'clean' | 'suspicious' | 'dangerous' | 'risky' | 'unscanned';

export function list_senders(q: { account_id: number | null; page?: number; per_page?: number; verdict?: SenderVerdictFilter | ''; unsub_only?: boolean; q?: string }) {
  return service_get(
    with_query('inbox/senders', [
      ['account_id', q.account_id ?? 0],
      ['page', q.page ?? 1],
      ['per_page', q.per_page ?? 100],
      ['verdict', q.verdict || null],
      ['unsub_only', q.unsub_only ? 1 : null],
      ['q', q.q ? q.q : null],
    ]),
  );
}

export const block_sender = (from_addr: string) => service_post('inbox/senders/block', { from_addr });
export const purge_sender = (from_addr: string) => service_post('inbox/senders/purge', { from_addr });

export const list_subscriptions = (account_id: number | null) =>
  service_get(with_query('subscriptions', [['account_id', account_id || null]]));
export const unsubscribe = (from_addr: string) => service_post('subscriptions/unsubscribe', { from_addr });
export const purge_subscription = (from_addr: string) => service_post('subscriptions/purge', { from_addr, auto_rule: true });

// --- rules ------------------------------------------------------------------------------------

export const list_rules = () => service_get('rules');

export function create_rule(r: { kind: RuleKind; match_type: MatchType | string; pattern: string; note?: string; action?: string }) {
  const body: Record<string, unknown> = { kind: r.kind, match_type: r.match_type, pattern: r.pattern };
  if (r.note !== undefined) body.note = r.note;
  if (r.action !== undefined) body.action = r.action;
  return service_post('rules', body);
}

export const delete_rule = (id: number) => service_delete(id_path('rules', id));

// --- manual scans -----------------------------------------------------------------------------

export const get_scan_quota = () => service_get('scan/quota');
export const scan_url = (url: string) => service_post('scan/url', { url });
export const scan_email = (e: { subject: string; body: string; from_addr: string | null; deep: boolean }) =>
  service_post('scan/email', { subject: e.subject, body: e.body, from_addr: e.from_addr, deep: e.deep });

// --- actions ----------------------------------------------------------------------------------

export const list_actions = (q: { page: number; per_page?: number; account_id?: number | null }) =>
  service_get(with_query('actions', [['page', q.page], ['per_page', q.per_page ?? 50], ['account_id', q.account_id || null]]));

export const undo_action = (id: number) => service_post(id_path('actions', id, '/undo'));
