// What the page of the program's previous image held of the service's answers: the customer, the
// mailbox list and the first inbox page it showed. The window shown again paints these at once and
// asks the service behind them; a page that starts fresh has none. The host keeps them for the
// session only; they are read like any answer of the service, since they come from outside too.
import { host_bridge } from './host';
import type { ServiceResponse } from './records';

export interface HeldInbox {
  account_id: number;
  messages: ServiceResponse;
  rules: ServiceResponse;
}

export interface HeldAnswers {
  me: ServiceResponse | null;
  accounts: ServiceResponse | null;
  inbox: HeldInbox | null;
}

type HeldPart = 'me' | 'accounts' | 'inbox';

function read_response(v: unknown): ServiceResponse | null {
  if (typeof v !== 'object' || v === null) return null;
  const r = v as { status?: unknown; body?: unknown };
  return typeof r.status === 'number' && 'body' in r ? { status: r.status, body: r.body } : null;
}

function read_inbox(v: unknown): HeldInbox | null {
  if (typeof v !== 'object' || v === null) return null;
  const r = v as { account_id?: unknown; messages?: unknown; rules?: unknown };
  const messages = read_response(r.messages);
  const rules = read_response(r.rules);
  if (typeof r.account_id !== 'number' || !Number.isInteger(r.account_id) || !messages || !rules) return null;
  return { account_id: r.account_id, messages, rules };
}

/** The parts of what the host handed over that read as answers; null parts for the rest. */
export function read_held(v: unknown): HeldAnswers | null {
  if (typeof v !== 'object' || v === null) return null;
  const r = v as Record<string, unknown>;
  const held = { me: read_response(r.me), accounts: read_response(r.accounts), inbox: read_inbox(r.inbox) };
  return held.me || held.accounts || held.inbox ? held : null;
}

// The inbox part waits here for the inbox's first load of this page.
let waiting_inbox: HeldInbox | null = null;

/** The previous image's answers, once per page (null at a fresh start or outside the host). */
export async function resume_held(): Promise<HeldAnswers | null> {
  const h = host_bridge();
  if (!h) return null;
  let held: HeldAnswers | null;
  try {
    held = read_held(await h.invoke('page_held_resume', {}));
  } catch {
    return null;
  }
  waiting_inbox = held?.inbox ?? null;
  return held;
}

/** The held first inbox page of `account_id`, once; null for another mailbox or when taken. */
export function take_held_inbox(account_id: number): HeldInbox | null {
  const held = waiting_inbox;
  waiting_inbox = null;
  return held && held.account_id === account_id ? held : null;
}

/** Hands a fresh answer to the host for the page of the next image. */
export function keep_held(part: HeldPart, value: ServiceResponse | HeldInbox): void {
  host_bridge()
    ?.invoke('page_held_keep', { part, value })
    .catch(() => undefined);
}

/** Marked once per page when the inbox first shows rows, for the measurements of the start. */
export const INBOX_ROWS_MARK = 'kivora:inbox-rows';
// What is asked behind the held answers waits for their first frame, at most this long.
const PAINT_WAIT_MS = 2000;
let rows_shown_once = false;
let on_rows_painted: () => void = () => undefined;
const rows_painted = new Promise<void>((resolve) => {
  on_rows_painted = resolve;
});

/**
 * Runs `fn` once the next frame is drawn, so that what is asked behind held answers never delays
 * it; a hidden page draws none, so two seconds at the latest.
 */
export function after_next_frame(fn: () => void): void {
  let ran = false;
  const once = () => {
    if (ran) return;
    ran = true;
    fn();
  };
  const frame = globalThis.requestAnimationFrame ?? ((f: () => void) => setTimeout(f, 0));
  frame(() => setTimeout(once, 0));
  setTimeout(once, PAINT_WAIT_MS);
}

/** The inbox shows its first rows; once they are drawn, what waited for them goes ahead. */
export function inbox_rows_shown(): void {
  if (rows_shown_once) return;
  rows_shown_once = true;
  globalThis.performance?.mark?.(INBOX_ROWS_MARK);
  after_next_frame(on_rows_painted);
}

/** Resolves once the inbox's first rows are drawn, or after two seconds at the latest. */
export function inbox_rows_painted(): Promise<void> {
  return Promise.race([rows_painted, new Promise<void>((r) => setTimeout(r, PAINT_WAIT_MS))]);
}

/** Forgets what waits (a sign-out in this page). */
export function drop_held(): void {
  waiting_inbox = null;
}
