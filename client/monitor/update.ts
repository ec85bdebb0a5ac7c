// The client side of self-update: one check per start, the offer the banner shows, and the install
// with its progress figures. The host does the download, signature check and installation.
import type { UpdateProgress } from './progress';

/** What update_query gives for an offered update (the host keeps the rest behind `rid`). */
export interface UpdateHandle {
  available: true;
  currentVersion?: string;
  version: string;
  date?: string;
  body?: string;
  rid: number;
  /** Installed by the system's package manager, which brings the update; nothing to install here. */
  packageManaged?: boolean;
}

export type HostProgressEvent =
  | { event: 'Started'; data?: { contentLength?: number } }
  | { event: 'Progress'; data?: { chunkLength?: number } }
  | { event: 'Finished'; data?: Record<string, never> };

export interface UpdateOffer {
  version: string;
  currentVersion: string;
  notes: string;
  date: string | null;
  /** The system's package manager brings it: the banner offers no install. */
  packageManaged: boolean;
}

export type InstallResult = { ok: true } | { ok: false; reason: string };

export interface UpdateDeps {
  in_host(): boolean;
  update_query(): Promise<unknown>;
  /** Settles only on failure: on success the program ends. Events arrive in order. */
  update_install(handle: UpdateHandle, on_event: (e: HostProgressEvent) => void): Promise<void>;
  relaunch_app(): Promise<void>;
  warn(...args: unknown[]): void;
  error(...args: unknown[]): void;
}

function as_handle(r: unknown): UpdateHandle | null {
  if (r === null || typeof r !== 'object') return null;
  return (r as { available?: unknown }).available === true ? (r as UpdateHandle) : null;
}

function text_or_empty(v: unknown): string {
  return typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v);
}

function error_text(e: unknown): string {
  return e instanceof Error ? e.message : text_or_empty(e);
}

export interface UpdateFlow {
  check_for_update(): Promise<UpdateOffer | null>;
  install_update(on_progress: (p: UpdateProgress) => void): Promise<InstallResult>;
}

export function create_update_flow(deps: UpdateDeps): UpdateFlow {
  // Kept for the whole run, so a retry after a failed install does not ask the host again.
  let pending: UpdateHandle | null = null;

  async function check_for_update(): Promise<UpdateOffer | null> {
    if (!deps.in_host()) return null;
    try {
      const handle = as_handle(await deps.update_query());
      if (!handle) return null;
      pending = handle;
      return {
        version: text_or_empty(handle.version),
        currentVersion: text_or_empty(handle.currentVersion),
        notes: text_or_empty(handle.body),
        date: typeof handle.date === 'string' ? handle.date : null,
        packageManaged: handle.packageManaged === true,
      };
    } catch (e) {
      deps.warn('update check failed', e);
      return null;
    }
  }

  async function install_update(on_progress: (p: UpdateProgress) => void): Promise<InstallResult> {
    try {
      if (!pending) {
        const handle = as_handle(await deps.update_query());
        if (!handle) return { ok: false, reason: 'no_update' };
        pending = handle;
      }
      let downloaded = 0;
      let total = 0;
      await deps.update_install(pending, (e) => {
        if (e.event === 'Started') {
          const len = Number(e.data?.contentLength);
          total = Number.isFinite(len) && len > 0 ? len : 0;
          downloaded = 0;
          on_progress({ phase: 'download', downloaded, total });
        } else if (e.event === 'Progress') {
          const chunk = Number(e.data?.chunkLength);
          downloaded += Number.isFinite(chunk) && chunk > 0 ? chunk : 0;
          on_progress({ phase: 'download', downloaded, total });
        } else if (e.event === 'Finished') {
          on_progress({ phase: 'install', downloaded, total });
        }
      });
      await deps.relaunch_app();
      return { ok: true };
    } catch (e) {
      deps.error('update install failed', e);
      return { ok: false, reason: error_text(e) };
    }
  }

  return { check_for_update, install_update };
}

/** The message box text of a failed install. */
export function install_failed_text(reason: string): string {
  return `Update fehlgeschlagen: ${reason || 'unbekannter Fehler'}`;
}
