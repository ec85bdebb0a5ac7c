// The client's one vocabulary for what the service answers: the reply type, the one way to judge
// a reply, and every record with the reader that turns a reply body into it with the client's
// defaults. Views never look into a raw body; they read it here and judge it here.
import { TEXTS } from './common';

// --- replies ------------------------------------------------------------------------------------

/** What every answered call gives; HTTP error statuses are replies too, only a call without answer fails. */
export interface ServiceResponse<B = unknown> {
  status: number;
  /** Parsed JSON, or the text when it is not JSON; "" for an empty body. */
  body: B;
}

type Obj = Record<string, unknown>;

/** A JSON object as a map of its members; anything else (text, list, null) as an empty one. */
export function as_object(v: unknown): Obj {
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : {};
}

/** Whether a value is a JSON object (a record), not a list, text or null. */
export function is_object(v: unknown): v is Obj {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

/** A member of a JSON object body, or undefined for any other body. */
export function body_field(body: unknown, key: string): unknown {
  return as_object(body)[key];
}

/** `ok` of a reply body; absent counts as false. */
export function is_ok(body: unknown): boolean {
  return as_object(body).ok === true;
}

/** The success test: status 200 and `ok` true. */
export function succeeded(res: ServiceResponse): boolean {
  return res.status === 200 && is_ok(res.body);
}

/** The success test of the calls that create something (account, rule, registration, reset, verification): 200 or 201 and `ok`. */
export function created(res: ServiceResponse): boolean {
  return (res.status === 200 || res.status === 201) && is_ok(res.body);
}

/** List reads without `ok` count every status below 400 as answered. */
export function list_answered(res: ServiceResponse): boolean {
  return res.status < 400;
}

/**
 * The reason a call failed, for the views' "{lead-in}{reason}" texts: the first non-empty text of
 * the named fields (default `error`), else "HTTP {status}".
 */
export function error_code(res: ServiceResponse, fields: readonly string[] = ['error']): string {
  const b = as_object(res.body);
  for (const f of fields) {
    const v = b[f];
    if (typeof v === 'string' && v !== '') return v;
  }
  return `HTTP ${res.status}`;
}

/** The text of a list or record load answered with a status of 400 or above. */
export function server_error_text(res: ServiceResponse): string {
  return `Serverfehler (HTTP ${res.status})`;
}

export const NETWORK_ERROR = TEXTS.network_error;

/** A judged action reply: the text of the success or of the error alert. */
export type Outcome = { ok: true; text: string } | { ok: false; text: string };

// --- field readers ------------------------------------------------------------------------------

const str = (v: unknown, d = ''): string => (typeof v === 'string' ? v : d);
const str_or_null = (v: unknown): string | null => (typeof v === 'string' ? v : null);
const num = (v: unknown, d = 0): number => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const num_or_null = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const bool = (v: unknown): boolean => v === true;

/** A number, or a text that converts to a finite number; null otherwise. */
function convert_number(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

/** A service time: Unix seconds (number) or a date-time text; null when absent. */
export type ServiceTime = number | string | null;
const time = (v: unknown): ServiceTime => (typeof v === 'number' || typeof v === 'string' ? v : null);

export interface ListReply<T> {
  items: T[];
  total: number;
}

/** `items` and `total` of a list reply; absent list → empty, absent total → 0. */
export function read_list<T>(body: unknown, reader: (v: unknown) => T): ListReply<T> {
  const b = as_object(body);
  const items = Array.isArray(b.items) ? b.items.map(reader) : [];
  return { items, total: num(b.total, 0) };
}

/** The items of a reply that counts only with `ok` true (accounts, rules); anything else is an empty list. */
export function ok_items<T>(res: ServiceResponse, reader: (v: unknown) => T): T[] {
  return is_ok(res.body) ? read_list(res.body, reader).items : [];
}

/** The record of a reply as an object (`item`, else the whole body), or null when it holds none. */
export function item_object(body: unknown): Obj | null {
  const item = body_field(body, 'item');
  if (is_object(item)) return item;
  return is_object(body) ? body : null;
}

// --- records ------------------------------------------------------------------------------------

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
  const o = as_object(v);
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

/** The `customer` of a reply (session reply, `me`), or null when it carries none. */
export function customer_of(body: unknown): Customer | null {
  const c = body_field(body, 'customer');
  return is_object(c) ? read_customer(c) : null;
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
  const o = as_object(v);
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

/** One element of `scan_reasons` given as a record. Older services name the key `code` and the text `detail` or `label`. */
export interface ScanReasonRecord {
  /** `rule` exactly as sent ("" when absent). */
  rule: string;
  /** The reason's key: `rule`, else `code`. */
  key: string;
  /** `description` exactly as sent. */
  description: string;
  /** The reason's text: `description`, else `detail`, else `label`. */
  text: string;
  /** The points this reason added: `score` when it is a number, else 0. */
  points: number;
  /** `score` when it is a number or a text that converts to one, else null. */
  score: number | null;
}

/** A plain text reason is kept as it comes. */
export type ScanReason = string | ScanReasonRecord;

export function read_scan_reason(v: unknown): ScanReason {
  if (typeof v === 'string') return v;
  const o = as_object(v);
  const text = [o.description, o.detail, o.label].find((x) => typeof x === 'string');
  return {
    rule: str(o.rule),
    key: str(o.rule) || str(o.code),
    description: str(o.description),
    text: (text as string | undefined) ?? '',
    points: num(o.score, 0),
    score: convert_number(o.score),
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
  /** null when the record carries no numeric score: "no score" reads differently from 0. */
  scan_score: number | null;
  scan_status: string;
  scan_reasons: ScanReason[];
  quarantine_action_id: number | null;
  has_attachments: boolean;
  /** As sent; null when absent. */
  attachment_count: number | null;
  campaign_count: number;
  body_fingerprint: string;
  body_preview: string;
  llm_feedback: { thumbs: string } | null;
  sender_suggestion: SenderSuggestion | null;
  deep_link: string | null;
  /** The mailbox the message belongs to, when the service says (null when absent). */
  account_id: number | null;
}

export function read_message(v: unknown): Message {
  const o = as_object(v);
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
    scan_score: num_or_null(o.scan_score),
    scan_status: str(o.scan_status),
    scan_reasons: Array.isArray(o.scan_reasons) ? o.scan_reasons.map(read_scan_reason) : [],
    quarantine_action_id: num_or_null(o.quarantine_action_id),
    has_attachments: bool(o.has_attachments),
    attachment_count: num_or_null(o.attachment_count),
    campaign_count: num(o.campaign_count, 0),
    body_fingerprint: str(o.body_fingerprint),
    body_preview: str(o.body_preview),
    llm_feedback: is_object(fb) ? { thumbs: str(fb.thumbs) } : null,
    sender_suggestion: is_object(sug)
      ? { kind: str(sug.kind), from_addr: str(sug.from_addr), reason_text: str(sug.reason_text) }
      : null,
    deep_link: str_or_null(o.deep_link),
    account_id: num_or_null(o.account_id),
  };
}

/** Whether the service has rated the message: a verdict, and not still pending or scanning. */
export function is_rated(m: Pick<Message, 'scan_verdict' | 'scan_status'>): boolean {
  if (m.scan_verdict === '') return false;
  return m.scan_status !== 'pending' && m.scan_status !== 'scanning';
}

/** Whether the message sits in quarantine (`quarantine_action_id` set and not 0). */
export function is_quarantined(m: Pick<Message, 'quarantine_action_id'>): boolean {
  return m.quarantine_action_id !== null && m.quarantine_action_id !== 0;
}

/**
 * What a clean-up of a sender acts on: the service's purge goes over all of the customer's
 * mailboxes, not just the one listed. `total` is null from a service that does not say.
 */
export interface PurgeCount {
  total: number | null;
  /** How many of those lie outside the listed mailbox. */
  elsewhere: number;
}

function read_purge_count(o: Record<string, unknown>): PurgeCount {
  return { total: num_or_null(o.purge_total), elsewhere: num(o.purge_elsewhere, 0) };
}

export interface Subscription {
  from_addr: string;
  from_name: string;
  msg_count: number;
  latest_at: ServiceTime;
  last_unsub: { api_status: string; manual_url: string | null } | null;
  purge: PurgeCount;
}

export function read_subscription(v: unknown): Subscription {
  const o = as_object(v);
  const lu = o.last_unsub;
  return {
    from_addr: str(o.from_addr),
    from_name: str(o.from_name),
    msg_count: num(o.msg_count, 0),
    latest_at: time(o.latest_at),
    last_unsub: is_object(lu) ? { api_status: str(lu.api_status), manual_url: str_or_null(lu.manual_url) } : null,
    purge: read_purge_count(o),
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
  purge: PurgeCount;
}

export function read_sender(v: unknown): SenderEntry {
  const o = as_object(v);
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
    purge: read_purge_count(o),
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
  const o = as_object(v);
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
  const o = as_object(v);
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

/** `retention_days` of the actions reply: a positive integer, else null. */
export function read_retention_days(body: unknown): number | null {
  const v = body_field(body, 'retention_days');
  return typeof v === 'number' && Number.isInteger(v) && v > 0 ? v : null;
}

export interface ScanQuota {
  ok: boolean;
  used: number;
  limit: number;
  remaining: number;
}

export function read_quota(v: unknown): ScanQuota {
  const o = as_object(v);
  return { ok: o.ok === true, used: num(o.used), limit: num(o.limit), remaining: num(o.remaining) };
}

export interface ScanResult {
  /** The reply carries a `result` object; without one there is no result to show. */
  has_result: boolean;
  verdict: Verdict;
  score: number | null;
  reasons: ScanReason[];
  remaining: number | null;
  limit: number | null;
  detail: string;
}

/** A scan reply; the verdict may sit in `result` or one level deeper, the outer level wins. */
export function read_scan_result(v: unknown): ScanResult {
  const o = as_object(v);
  const outer = as_object(o.result);
  const inner = as_object(outer.result);
  const pick = (k: string) => (outer[k] !== undefined && outer[k] !== null ? outer[k] : inner[k]);
  const reasons = pick('reasons');
  return {
    has_result: is_object(o.result),
    verdict: str(pick('verdict')),
    score: num_or_null(pick('score')),
    reasons: Array.isArray(reasons) ? reasons.map(read_scan_reason) : [],
    remaining: num_or_null(o.remaining),
    limit: num_or_null(o.limit),
    detail: str(o.detail),
  };
}

/** The counts of a pull reply (`accounts/{id}/pull`); an absent count is 0. */
export interface PullCounts {
  fetched: number;
  scanned: number;
  duplicates: number;
}

export function read_pull_counts(v: unknown): PullCounts {
  const o = as_object(v);
  return { fetched: num(o.fetched), scanned: num(o.scanned), duplicates: num(o.duplicates) };
}

/** `used` and `limit` of a plan-limit answer (402 "plan_limit_reached"); null when the reply is another one. */
export interface PlanLimit {
  used: number | null;
  limit: number | null;
}

export function read_plan_limit(res: ServiceResponse): PlanLimit | null {
  if (res.status !== 402 || body_field(res.body, 'error') !== 'plan_limit_reached') return null;
  const b = as_object(res.body);
  return { used: num_or_null(b.used), limit: num_or_null(b.limit) };
}
