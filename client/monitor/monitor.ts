// The single poller and update flow of the program, wired to the service, the settings store and
// the host.
import { list_messages, register_push_device } from '../core/api';
import { in_host, notify_permission, notify_request, notify_show, relaunch_app, update_install, update_query } from '../core/host';
import type { UpdateHandle as HostUpdateHandle } from '../core/host';
import { load_seen_ids, read_poll_interval, save_seen_ids } from '../core/settings';
import { create_poll_monitor, type StartResult } from './poller';
import { create_update_flow, type HostProgressEvent, type InstallResult, type UpdateOffer } from './update';
import type { UpdateProgress } from './progress';

/** True when notifications may be shown, asking the user (or the host) when necessary. */
export async function ensure_notify_permission(): Promise<boolean> {
  if (await notify_permission()) return true;
  // In a browser a permission already refused is answered at once without showing anything.
  return (await notify_request()) === 'granted';
}

/** Shows one desktop notification. The link is carried but no view navigates by it yet. */
export async function notify_desktop(title: string, body: string, _link: string): Promise<void> {
  if (in_host()) {
    notify_show(title, body);
    return;
  }
  const N = (globalThis as { Notification?: typeof Notification }).Notification;
  if (typeof N !== 'function' || N.permission !== 'granted') return;
  try {
    const n = new N(title, { body });
    n.onclick = () => {
      try {
        globalThis.focus?.();
      } catch {
        // Focus is only a courtesy.
      }
      n.close();
    };
  } catch {
    // Some browsers allow notifications only from a service worker; nothing to show then.
  }
}

const monitor = create_poll_monitor({
  ensure_notify_permission,
  register_device: register_push_device,
  read_poll_interval,
  // Only per_page: without account_id the reply covers every mailbox of the customer.
  fetch_newest: () => list_messages({ per_page: 25 }),
  load_seen_ids,
  save_seen_ids,
  notify_desktop,
  set_interval: (fn, ms) => setInterval(fn, ms),
  clear_interval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
  warn: (...args) => console.warn(...args),
});

export const start_poll_monitor = (): Promise<StartResult> => monitor.start_poll_monitor();
export const stop_poll_monitor = (): void => monitor.stop_poll_monitor();
export const run_poll_cycle = (): Promise<void> => monitor.run_poll_cycle();

const updates = create_update_flow({
  in_host,
  update_query,
  update_install: (handle, on_event) =>
    update_install(handle as unknown as HostUpdateHandle, (p) => on_event(p as HostProgressEvent)),
  relaunch_app,
  warn: (...args) => console.warn(...args),
  error: (...args) => console.error(...args),
});

export const check_for_update = (): Promise<UpdateOffer | null> => updates.check_for_update();
export const install_update = (on_progress: (p: UpdateProgress) => void): Promise<InstallResult> =>
  updates.install_update(on_progress);
