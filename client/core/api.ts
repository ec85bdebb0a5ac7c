// One typed function per service resource, and readers that turn reply bodies into records with
// the client's defaults. The functions return the raw ServiceResponse: each view judges status and
// body itself (see `succeeded`, `error_code`).
import { client_platform, portal_base_url, public_request, service_delete, service_get, service_patch, service_post } from './transport';
import type { ServiceResponse } from './transport';

// --- reply helpers ----------------------------------------------------------------------------

export type Json = unknown;
type Obj = Record<string, unknown>;

function obj(v: unknown): Obj {
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : {};
}

/** A member of a JSON object body, or undefined for any other body. */
export function body_field(body: unknown, key: string): unknown {
  return obj(body)[key];
}

const str = (v: unknown, d = ''): string => (typeof v === 'string' ? v : d);
const str_or_null = (v: unknown): string | null => (typeof v === 'string' ? v : null);
const num = (v: unknown, d = 0): number => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const num_or_null = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const bool = (v: unknown): boolean => v === true;

/** A service time: Unix seconds (number) or a date-time text; null when absent. */
export type ServiceTime = number | string | null;
const time = (v: unknown): ServiceTime => (typeof v === 'number' || typeof v === 'string' ? v : null);

/** `ok` of a reply; absent counts as false. */
export function is_ok(body: unknown): boolean {
  return obj(body).ok === true;
}

/**
 * The success test: status 200 (or 201 where the resource allows it) and `ok` true.
 */
export function succeeded(res: ServiceResponse, accept_201 = false): boolean {
  return (res.status === 200 || (accept_201 && res.status === 201)) && is_ok(res.body);
}

/**
 * The reason a call failed, for the views' "{lead-in}{reason}" texts: the first non-empty text of
 * the named fields (default `error`), else "HTTP {status}".
 */
export function error_code(res: ServiceResponse, fields: readonly string[] = ['error']): string {
  const b = obj(res.body);
  for (const f of fields) {
    const v = b[f];
    if (typeof v === 'string' && v !== '') return v;
  }
  return `HTTP ${res.status}`;
}

export interface ListReply<T> {
  items: T[];
  total: number;
}

/** `items` and `total` of a list reply; absent list → empty, absent total → 0. */
export function read_list<T>(body: unknown, reader: (v: unknown) => T): ListReply<T> {
  const b = obj(body);
  const items = Array.isArray(b.items) ? b.items.map(reader) : [];
  return { items, total: num(b.total, 0) };
}

/** A single record: from `item` when present, else the whole body. */
export function read_item<T>(body: unknown, reader: (v: unknown) => T): T {
  const b = obj(body);
  return reader('item' in b && b.item !== null && b.item !== undefined ? b.item : body);
}

// --- records ----------------------------------------------------------------------------------

export type Verdict = string; // "clean" | "suspicious" | "dangerous" | "" | anything else as it comes

export interface Customer {
  email: string;
  name: string;
  email_verified: boolean;
  plan_slug: string;
  plan_status: string;
  imap_quota: number;
  plan_grace_until: string | null;
}

export function read_customer(v: unknown): Customer {
  const o = obj(v);
  const quota = o.imap_quota;
  return {
    email: str(o.email),
    name: str(o.name),
    email_verified: o.email_verified !== false,
    plan_slug: str(o.plan_slug) || 'free',
    plan_status: str(o.plan_status) || 'active',
    imap_quota: typeof quota === 'number' && Number.isFinite(quota) && quota !== 0 ? quota : 1,
    plan_grace_until: str_or_null(o.plan_grace_until),
  };
}

export interface Account {
  id: number;
  label: string | null;
  host: string;
  port: number;
  encryption: string;
  username: string;
  status: string;
  auth_type: string;
  oauth_provider: string | null;
  oauth_connected: boolean;
  has_password: boolean;
  folder: string;
  quarantine_folder: string;
  auto_quarantine_min_score: number | null;
  last_test_ok: number | null;
  last_test_at: ServiceTime;
  last_test_detail: string;
  created_at: ServiceTime;
}

export function read_account(v: unknown): Account {
  const o = obj(v);
  return {
    id: num(o.id),
    label: str_or_null(o.label),
    host: str(o.host),
    port: num_or_null(o.port) ?? 993,
    encryption: str(o.encryption) || 'ssl',
    username: str(o.username),
    status: str(o.status),
    auth_type: str(o.auth_type),
    oauth_provider: str_or_null(o.oauth_provider),
    oauth_connected: bool(o.oauth_connected),
    has_password: bool(o.has_password),
    folder: str(o.folder) || 'INBOX',
    quarantine_folder: str(o.quarantine_folder),
    auto_quarantine_min_score: num_or_null(o.auto_quarantine_min_score),
    last_test_ok: num_or_null(o.last_test_ok),
    last_test_at: time(o.last_test_at),
    last_test_detail: str(o.last_test_detail),
    created_at: time(o.created_at),
  };
}

export interface ScanReasonObject {
  rule: string;
  description: string;
  score: number;
}

/** A plain text reason is kept as it comes; an object is read with its alternative keys. */
export type ScanReason = string | ScanReasonObject;

export function read_scan_reason(v: unknown): ScanReason {
  if (typeof v === 'string') return v;
  const o = obj(v);
  const description = [o.description, o.detail, o.label].find((x) => typeof x === 'string');
  return {
    rule: str(o.rule) || str(o.code),
    description: (description as string | undefined) ?? '',
    score: num(o.score, 0),
  };
}

export interface SenderSuggestion {
  kind: string;
  from_addr: string;
  reason_text: string;
}

export interface Message {
  id: number;
  from_addr: string;
  from_name: string;
  subject: string;
  received_at: ServiceTime;
  date_hdr: ServiceTime;
  fetched_at: ServiceTime;
  folder: string;
  scan_verdict: Verdict;
  scan_score: number;
  scan_status: string;
  scan_reasons: ScanReason[];
  quarantine_action_id: number | null;
  has_attachments: boolean;
  attachment_count: number;
  campaign_count: number;
  body_fingerprint: string;
  body_preview: string;
  llm_feedback: { thumbs: string } | null;
  sender_suggestion: SenderSuggestion | null;
  deep_link: string | null;
}

export function read_message(v: unknown): Message {
  const o = obj(v);
  const has_attachments = bool(o.has_attachments);
  const fb = o.llm_feedback;
  const sug = o.sender_suggestion;
  return {
    id: num(o.id),
    from_addr: str(o.from_addr),
    from_name: str(o.from_name),
    subject: str(o.subject),
    received_at: time(o.received_at),
    date_hdr: time(o.date_hdr),
    fetched_at: time(o.fetched_at),
    folder: str(o.folder) || 'INBOX',
    scan_verdict: str(o.scan_verdict),
    scan_score: num(o.scan_score, 0),
    scan_status: str(o.scan_status),
    scan_reasons: Array.isArray(o.scan_reasons) ? o.scan_reasons.map(read_scan_reason) : [],
    quarantine_action_id: num_or_null(o.quarantine_action_id),
    has_attachments,
    attachment_count: num_or_null(o.attachment_count) ?? (has_attachments ? 1 : 0),
    campaign_count: num(o.campaign_count, 0),
    body_fingerprint: str(o.body_fingerprint),
    body_preview: str(o.body_preview),
    llm_feedback: fb && typeof fb === 'object' ? { thumbs: str(obj(fb).thumbs) } : null,
    sender_suggestion:
      sug && typeof sug === 'object'
        ? { kind: str(obj(sug).kind), from_addr: str(obj(sug).from_addr), reason_text: str(obj(sug).reason_text) }
        : null,
    deep_link: str_or_null(o.deep_link),
  };
}

/** Whether the service has rated the message: a verdict, and not still pending or scanning. */
export function is_rated(m: { scan_verdict?: unknown; scan_status?: unknown }): boolean {
  const v = m.scan_verdict;
  if (typeof v !== 'string' || v === '') return false;
  return m.scan_status !== 'pending' && m.scan_status !== 'scanning';
}

export interface Subscription {
  from_addr: string;
  from_name: string;
  msg_count: number;
  latest_at: ServiceTime;
  last_unsub: { api_status: string; manual_url: string | null } | null;
}

export function read_subscription(v: unknown): Subscription {
  const o = obj(v);
  const lu = o.last_unsub;
  return {
    from_addr: str(o.from_addr),
    from_name: str(o.from_name),
    msg_count: num(o.msg_count, 0),
    latest_at: time(o.latest_at),
    last_unsub: lu && typeof lu === 'object' ? { api_status: str(obj(lu).api_status), manual_url: str_or_null(obj(lu).manual_url) } : null,
  };
}

export interface SenderEntry {
  from_addr: string;
  from_addr_lc: string;
  latest_from_name: string;
  latest_subject: string;
  latest_at: ServiceTime;
  msg_count: number;
  dangerous_count: number;
  suspicious_count: number;
  pending_count: number;
  sender_blocked: boolean;
  sender_whitelisted: boolean;
  sender_unsubscribed: boolean;
  has_unsub: boolean;
  block_rule_id: number | null;
  whitelist_rule_id: number | null;
}

export function read_sender(v: unknown): SenderEntry {
  const o = obj(v);
  const from_addr = str(o.from_addr);
  return {
    from_addr,
    from_addr_lc: str(o.from_addr_lc) || from_addr.toLowerCase(),
    latest_from_name: str(o.latest_from_name),
    latest_subject: str(o.latest_subject),
    latest_at: time(o.latest_at),
    msg_count: num(o.msg_count, 0),
    dangerous_count: num(o.dangerous_count, 0),
    suspicious_count: num(o.suspicious_count, 0),
    pending_count: num(o.pending_count, 0),
    sender_blocked: bool(o.sender_blocked),
    sender_whitelisted: bool(o.sender_whitelisted),
    sender_unsubscribed: bool(o.sender_unsubscribed),
    has_unsub: bool(o.has_unsub),
    block_rule_id: num_or_null(o.block_rule_id),
    whitelist_rule_id: num_or_null(o.whitelist_rule_id),
  };
}

export type RuleKind = 'whitelist' | 'blacklist';
export type MatchType = 'from_addr' | 'from_domain' | 'from_name_contains' | 'subject_contains' | 'body_contains';

export interface Rule {
  id: number;
  kind: string;
  match_type: string;
  pattern: string;
  note: string;
  action: string;
  created_at: string | null;
}

export function read_rule(v: unknown): Rule {
  const o = obj(v);
  return {
    id: num(o.id),
    kind: str(o.kind),
    match_type: str(o.match_type),
    pattern: str(o.pattern),
    note: str(o.note),
    action: str(o.action),
    created_at: str_or_null(o.created_at),
  };
}

export interface ActionRecord {
  id: number;
  action: string;
  status: string;
  actor: string;
  subject_snap: string;
  from_addr_snap: string;
  verdict_snap: Verdict;
  verdict_score_snap: number | null;
  created_at: ServiceTime;
  undone_at: ServiceTime;
  undo_until: ServiceTime;
  undo_available: boolean;
  error_detail: string;
}

export function read_action(v: unknown): ActionRecord {
  const o = obj(v);
  return {
    id: num(o.id),
    action: str(o.action),
    status: str(o.status),
    actor: str(o.actor),
    subject_snap: str(o.subject_snap),
    from_addr_snap: str(o.from_addr_snap),
    verdict_snap: str(o.verdict_snap),
    verdict_score_snap: num_or_null(o.verdict_score_snap),
    created_at: time(o.created_at),
    undone_at: time(o.undone_at),
    undo_until: time(o.undo_until),
    undo_available: bool(o.undo_available),
    error_detail: str(o.error_detail),
  };
}

export interface ScanQuota {
  ok: boolean;
  used: number;
  limit: number;
  remaining: number;
}

export function read_quota(v: unknown): ScanQuota {
  const o = obj(v);
  return { ok: o.ok === true, used: num(o.used), limit: num(o.limit), remaining: num(o.remaining) };
}

export interface ScanResult {
  verdict: Verdict;
  score: number | null;
  reasons: ScanReason[];
  remaining: number | null;
  limit: number | null;
  detail: string;
}

/** A scan reply; the verdict may sit in `result` or one level deeper, the outer level wins. */
export function read_scan_result(v: unknown): ScanResult {
  const o = obj(v);
  const outer = obj(o.result);
  const inner = obj(outer.result);
  const pick = (k: string) => (outer[k] !== undefined && outer[k] !== null ? outer[k] : inner[k]);
  const reasons = pick('reasons');
  return {
    verdict: str(pick('verdict')),
    score: num_or_null(pick('score')),
    reasons: Array.isArray(reasons) ? reasons.map(read_scan_reason) : [],
    remaining: num_or_null(o.remaining),
    limit: num_or_null(o.limit),
    detail: str(o.detail),
  };
}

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

/** Pseudo push token: a desktop client receives no pushes, but the service counts devices by it. */
export function push_token(): string {
  const bytes = new Uint8Array(8);
  globalThis.crypto.getRandomValues(bytes);
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${client_platform() === 'windows' ? 'desktop' : 'web'}-${hex}`;
}

export function push_device_body(): { fcm_token: string; platform: string; device_label: string } {
  const ua = (globalThis as { navigator?: Navigator }).navigator?.userAgent ?? '';
  return { fcm_token: push_token(), platform: client_platform(), device_label: ua.slice(0, 100) };
}

export const register_push_device = () => service_post('me/push-devices', push_device_body());

const norm_email = (e: string) => e.trim().toLowerCase();

export const register = (email: string, password: string) =>
  public_request('POST', 'register', { email: norm_email(email), password });

export const forgot_password = (email: string) => public_request('POST', 'forgot-password', { email: norm_email(email) });

export const reset_password = (token: string, password: string) => public_request('POST', 'reset-password', { token, password });

/** `platform` and `device_name` are sent only when given. */
export function verify_email(token: string, platform?: string, device_name?: string) {
  const body: Record<string, string> = { token };
  if (platform) body.platform = platform;
  if (device_name) body.device_name = device_name;
  return public_request('POST', 'verify-email', body);
}

export const discover_imap = (email: string) =>
  public_request('GET', `imap/discover-public?email=${encodeURIComponent(norm_email(email))}`);

// --- mailboxes --------------------------------------------------------------------------------

export const list_accounts = () => service_get('accounts');

export interface NewAccount {
  host: string;
  port?: number;
  encryption?: string;
  username: string;
  password: string;
  label: string;
  folder?: string;
}

export const create_account = (a: NewAccount) =>
  service_post('accounts', {
    host: a.host,
    port: a.port ?? 993,
    encryption: a.encryption || 'ssl',
    username: a.username,
    password: a.password,
    label: a.label,
    folder: a.folder || 'INBOX',
  });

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
  return service_patch(id_path('accounts', id), body);
}

export const delete_account = (id: number) => service_delete(id_path('accounts', id));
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

/** `retention_days` of the actions reply: a positive integer, else null. */
export function read_retention_days(body: unknown): number | null {
  const v = obj(body).retention_days;
  return typeof v === 'number' && Number.isInteger(v) && v > 0 ? v : null;
}
