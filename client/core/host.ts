// Access to the desktop host. The bridge object is looked up on every call: its presence is the
// only sign that the page runs inside the host, and a page opened in an ordinary browser falls back
// to browser facilities or skips what only the host can do.

export interface HostConfig {
  readonly serviceBaseUrl: string;
  readonly portalBaseUrl: string;
  readonly version: string;
  readonly appId: string;
}

export interface KivoraHost {
  invoke(op: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  readonly config: HostConfig;
}

declare global {
  interface Window {
    kivoraHost?: KivoraHost;
  }
}

/** The bridge when the page runs inside the host, else null. */
export function host_bridge(): KivoraHost | null {
  const g = globalThis as { kivoraHost?: unknown };
  const h = g.kivoraHost as KivoraHost | undefined;
  return h && typeof h.invoke === 'function' ? h : null;
}

export function in_host(): boolean {
  return host_bridge() !== null;
}

function require_host(op: string): KivoraHost {
  const h = host_bridge();
  if (!h) throw new Error(`${op}: not available outside the host`);
  return h;
}

// --- settings (used by the settings store only) ---------------------------------------------

export interface HostSettingsValue {
  exists: boolean;
  value: unknown;
}

export async function host_settings_open(): Promise<void> {
  await require_host('settings_open').invoke('settings_open', {});
}

export async function host_settings_get(key: string): Promise<HostSettingsValue> {
  const r = (await require_host('settings_get').invoke('settings_get', { key })) as Partial<HostSettingsValue> | null;
  return { exists: !!r && r.exists === true, value: r && r.exists === true ? (r.value ?? null) : null };
}

export async function host_settings_put(key: string, value: unknown): Promise<void> {
  await require_host('settings_put').invoke('settings_put', { key, value });
}

export async function host_settings_remove(key: string): Promise<boolean> {
  return (await require_host('settings_remove').invoke('settings_remove', { key })) === true;
}

// --- the alarm bell ---------------------------------------------------------------------------
// The host polls, notifies, counts in the tray and quarantines from a notification by itself; the
// page only shows how the service is reached, and tells the host which view it shows so that the
// page that comes back after the program has put it away opens the same one.

export interface AlarmStatus {
  offline: boolean;
  /** "Offline – zuletzt geprüft um 14:05" while the service cannot be reached, else empty. */
  line: string;
}

const ONLINE: AlarmStatus = { offline: false, line: '' };

function read_alarm_status(v: unknown): AlarmStatus {
  const o = v !== null && typeof v === 'object' ? (v as { offline?: unknown; line?: unknown }) : {};
  return o.offline === true && typeof o.line === 'string' ? { offline: true, line: o.line } : ONLINE;
}

/** How the alarm bell reaches the service now; outside the host there is no bell: online. */
export async function alarm_status(): Promise<AlarmStatus> {
  const h = host_bridge();
  if (!h) return ONLINE;
  try {
    return read_alarm_status(await h.invoke('alarm_status', {}));
  } catch {
    return ONLINE;
  }
}

/** Each change of the alarm bell's reach (`alarm-status`). */
export function listen_alarm_status(handler: (s: AlarmStatus) => void): () => void {
  const h = host_bridge();
  if (!h) return () => undefined;
  return h.listen('alarm-status', (payload) => handler(read_alarm_status(payload)));
}

/** The view the page shows now ("senders", "detail/42"). */
export function page_view_set(view: string): void {
  host_bridge()
    ?.invoke('page_view_set', { view })
    .catch(() => undefined);
}

/** Whether a view holds input the user has not saved or sent: the host keeps the page meanwhile. */
export function page_unsaved_set(unsaved: boolean): void {
  host_bridge()
    ?.invoke('page_unsaved_set', { unsaved })
    .catch(() => undefined);
}

/** The view the page of the program's previous image showed, once; null at a fresh start. */
export async function page_view_resume(): Promise<string | null> {
  const h = host_bridge();
  if (!h) return null;
  try {
    const v = await h.invoke('page_view_resume', {});
    return typeof v === 'string' ? v : null;
  } catch {
    return null;
  }
}

// --- external addresses -----------------------------------------------------------------------

const OPENABLE_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);

/** Whether an address may leave the program at all (http, https, mailto, tel). */
export function is_openable_url(url: string): boolean {
  try {
    return OPENABLE_SCHEMES.has(new URL(url).protocol);
  } catch {
    return false;
  }
}

/** Hands an address to the host's external opener; rejects when the host refuses it. */
export async function open_external(url: string): Promise<void> {
  await require_host('open_external').invoke('open_external', { url });
}

/**
 * Opens an address in a new browser window with neither opener nor referrer. Addresses that are
 * not http, https, mailto or tel are refused: a `javascript:` or `data:` address taken from a
 * service reply must never run in a window the page opened.
 */
export function open_in_new_window(url: string): boolean {
  if (!is_openable_url(url)) return false;
  const w = globalThis as { open?: (u: string, t: string, f: string) => unknown };
  if (typeof w.open !== 'function') return false;
  w.open(url, '_blank', 'noopener,noreferrer');
  return true;
}

/**
 * The road every view takes to show an address in the user's browser: inside the host through the
 * external opener, falling back to a new window when the host refuses; outside the host a new
 * window straight away.
 */
export async function open_address(url: string): Promise<void> {
  if (in_host()) {
    try {
      await open_external(url);
      return;
    } catch (e) {
      console.warn('opener failed', e instanceof Error ? e.message : e);
    }
  }
  open_in_new_window(url);
}

// --- start with the session -------------------------------------------------------------------

/** Ends the program as the tray's "Beenden" does; only inside the host. */
export async function quit_app(): Promise<void> {
  await require_host('quit_app').invoke('quit_app', {});
}

/** Whether the program starts with the desktop session; false outside the host. */
export async function autostart_state(): Promise<boolean> {
  const h = host_bridge();
  if (!h) return false;
  return (await h.invoke('autostart_state', {})) === true;
}

export async function autostart_set(enabled: boolean): Promise<void> {
  await require_host('autostart_set').invoke('autostart_set', { enabled });
}

// --- updates and process ----------------------------------------------------------------------

export interface UpdateHandle {
  available: true;
  currentVersion: string;
  version: string;
  date?: string;
  body?: string;
  rawJson: unknown;
  rid: number;
}

export type UpdateProgress =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data: Record<string, never> };

/** The offered update, or null (always null outside the host). */
export async function update_query(): Promise<UpdateHandle | null> {
  const h = host_bridge();
  if (!h) return null;
  const r = (await h.invoke('update_query', {})) as UpdateHandle | null;
  return r && typeof r === 'object' && r.available === true ? r : null;
}

/**
 * Downloads, checks and installs the update. On success the program ends, so the promise only
 * ever settles with a failure; progress events arrive in order through `on_progress`.
 */
export async function update_install(handle: UpdateHandle, on_progress: (p: UpdateProgress) => void): Promise<void> {
  const h = require_host('update_install');
  const stop = h.listen('update-progress', (p) => on_progress(p as UpdateProgress));
  try {
    await h.invoke('update_install', { rid: handle.rid });
  } finally {
    stop();
  }
}

export async function relaunch_app(): Promise<void> {
  await require_host('relaunch_app').invoke('relaunch_app', {});
}

// --- links ------------------------------------------------------------------------------------

/** The link this process was started with or handed, or null. */
export async function pending_deep_link(): Promise<string | null> {
  const h = host_bridge();
  if (!h) return null;
  const r = await h.invoke('pending_deep_link', {});
  return Array.isArray(r) && typeof r[0] === 'string' ? r[0] : null;
}

/** Subscribes to links handed over while the program runs; gives the unsubscribe function. */
export function listen_deep_link(handler: (link: string) => void): () => void {
  const h = host_bridge();
  if (!h) return () => undefined;
  return h.listen('deep-link-url', (payload) => {
    if (typeof payload === 'string') handler(payload);
  });
}

// --- the scanner's ways in -------------------------------------------------------------------

/** What a start asked the scanner to check (a saved mail, the clipboard), once; null when nothing waits. */
export async function scan_fill_take(): Promise<unknown> {
  const h = host_bridge();
  if (!h) return null;
  try {
    return await h.invoke('scan_fill_take', {});
  } catch {
    return null;
  }
}

/** The host says that something waits for the scanner. */
export function listen_scan_fill(handler: () => void): () => void {
  const h = host_bridge();
  if (!h) return () => undefined;
  return h.listen('scan-fill', () => handler());
}

/** A saved mail's bytes (base64) read by the host as the scanner's fields; rejects with its German refusal. */
export function scan_mail_read(data: string): Promise<unknown> {
  return require_host('scan_mail_read').invoke('scan_mail_read', { data });
}

// --- window -----------------------------------------------------------------------------------

export function window_start_drag(): void {
  host_bridge()?.invoke('window_start_drag', {}).catch(() => undefined);
}

export function window_toggle_maximize(): void {
  host_bridge()?.invoke('window_toggle_maximize', {}).catch(() => undefined);
}

const NO_DRAG = 'button, a, input, select, textarea, label, [role="button"], .kv-brand, .kv-no-drag';

/**
 * Pointer handlers for the top bar: a primary press on its empty area moves the window, a double
 * click toggles maximize. Buttons, links and the brand keep their own clicks.
 */
export const topbar_drag_handlers = {
  onMouseDown(e: MouseEvent): void {
    if (e.button !== 0 || !in_host()) return;
    const t = e.target as Element | null;
    if (t && typeof t.closest === 'function' && t.closest(NO_DRAG)) return;
    window_start_drag();
  },
  onDblClick(e: MouseEvent): void {
    if (!in_host()) return;
    const t = e.target as Element | null;
    if (t && typeof t.closest === 'function' && t.closest(NO_DRAG)) return;
    window_toggle_maximize();
  },
};
