// The client's only persistent memory: a flat map of `kv_` keys. Inside the host it lives in the
// host's settings file, in a browser in local storage under the same keys.
import { NUMBERS, SETTINGS_KEYS } from './common';
import { host_bridge, host_settings_get, host_settings_open, host_settings_put, host_settings_remove } from './host';

export const KEY_ACCESS_TOKEN = SETTINGS_KEYS.access_token;
export const KEY_REFRESH_TOKEN = SETTINGS_KEYS.refresh_token;
export const KEY_POLL_INTERVAL = SETTINGS_KEYS.poll_interval;
export const KEY_ACTIVE_ACCOUNT = SETTINGS_KEYS.active_account;
export const KEY_TOUR_SEEN = SETTINGS_KEYS.tour_seen;

export const DEFAULT_POLL_INTERVAL_MS = NUMBERS.default_poll_interval_ms;

// The settings file is opened once per run by the first operation. A failed opening is kept, so
// every later operation fails with the same error instead of retrying.
let opening: Promise<void> | null = null;

function ensure_open(): Promise<void> {
  if (!opening) opening = host_settings_open();
  return opening;
}

/** Forgets the opened state; for tests that swap the bridge. */
export function reset_settings_store(): void {
  opening = null;
}

function local_storage(): Storage {
  const s = (globalThis as { localStorage?: Storage }).localStorage;
  if (!s) throw new Error('no settings storage available');
  return s;
}

/** The stored value, or null when the key is absent. */
export async function settings_read(key: string): Promise<unknown> {
  if (host_bridge()) {
    await ensure_open();
    const r = await host_settings_get(key);
    return r.exists ? r.value : null;
  }
  return local_storage().getItem(key);
}

export async function settings_write(key: string, value: unknown): Promise<void> {
  if (host_bridge()) {
    await ensure_open();
    await host_settings_put(key, value);
    return;
  }
  local_storage().setItem(key, typeof value === 'string' ? value : JSON.stringify(value));
}

export async function settings_delete(key: string): Promise<void> {
  if (host_bridge()) {
    await ensure_open();
    await host_settings_remove(key);
    return;
  }
  local_storage().removeItem(key);
}

// --- poll interval ----------------------------------------------------------------------------

export interface PollIntervalOption {
  readonly ms: number;
  readonly label: string;
  readonly hint: string;
}

const POLL_INTERVAL_OPTIONS: readonly PollIntervalOption[] = Object.freeze([
  { ms: 30000, label: '30 Sekunden', hint: 'sehr aggressiv — hoher Traffic zum Server' },
  { ms: 60000, label: '1 Minute', hint: 'schnell' },
  { ms: 120000, label: '2 Minuten', hint: 'Standard' },
  { ms: 300000, label: '5 Minuten', hint: 'ruhig' },
  { ms: 600000, label: '10 Minuten', hint: 'schonend' },
  { ms: 1800000, label: '30 Minuten', hint: 'nur alle halbe Stunde' },
  { ms: 0, label: 'Manuell (aus)', hint: 'kein Auto-Poll — nur wenn du „Jetzt abholen" klickst' },
].map((o) => Object.freeze(o)));

export function poll_interval_options(): readonly PollIntervalOption[] {
  return POLL_INTERVAL_OPTIONS;
}

/** Interpretation of a stored interval value; anything unusable gives the default. */
export function parse_poll_interval(value: unknown): number {
  if (value === null || value === undefined) return DEFAULT_POLL_INTERVAL_MS;
  const n = typeof value === 'number' ? Math.trunc(value) : parseInt(String(value), 10);
  if (!Number.isFinite(n) || n < 0) return DEFAULT_POLL_INTERVAL_MS;
  return n;
}

/** The poll interval in ms (0 = manual); never fails. */
export async function read_poll_interval(): Promise<number> {
  let v: unknown;
  try {
    v = await settings_read(KEY_POLL_INTERVAL);
  } catch {
    return DEFAULT_POLL_INTERVAL_MS;
  }
  return parse_poll_interval(v);
}

export async function write_poll_interval(ms: number): Promise<void> {
  // Truncation toward zero into a 32-bit integer, stored as its decimal text.
  await settings_write(KEY_POLL_INTERVAL, String(Math.trunc(Number(ms)) | 0));
}

// --- active mailbox ---------------------------------------------------------------------------

interface AccountLike {
  id: number;
  status?: string;
}

/** The rule every view applies: the stored choice if it still exists, else the first active, else the first. */
export function choose_active_account<A extends AccountLike>(accounts: readonly A[], stored: unknown): A | null {
  const candidate = stored === null || stored === undefined ? NaN : parseInt(String(stored), 10);
  if (Number.isFinite(candidate) && candidate !== 0) {
    const hit = accounts.find((a) => a.id === candidate);
    if (hit) return hit;
  }
  return accounts.find((a) => a.status === 'active') ?? accounts[0] ?? null;
}

/** Reads the stored choice and applies the rule; a failed read counts as no choice. */
export async function read_active_account<A extends AccountLike>(accounts: readonly A[]): Promise<A | null> {
  let stored: unknown = null;
  try {
    stored = await settings_read(KEY_ACTIVE_ACCOUNT);
  } catch {
    stored = null;
  }
  return choose_active_account(accounts, stored);
}

/** The inbox list calls this when the user switches to another mailbox tab (see also `adopt_active_account_id`). */
export async function write_active_account_id(id: number): Promise<void> {
  await settings_write(KEY_ACTIVE_ACCOUNT, String(id));
}

/**
 * A message opened from a link (a notification) may belong to another mailbox than the active one:
 * that mailbox becomes the active one, so the way back leads to its inbox. Writes only on a change.
 */
export async function adopt_active_account_id(id: number): Promise<void> {
  if (String(await settings_read(KEY_ACTIVE_ACCOUNT)) !== String(id)) await write_active_account_id(id);
}
