// The single poller and update flow of the program, wired to the service, the settings store and
// the host.
import { list_messages, quarantine_message, register_push_device } from '../core/api';
import {
  in_host,
  listen_notification_action,
  listen_poll_now,
  notify_permission,
  notify_request,
  notify_show,
  relaunch_app,
  tray_set_alert,
  update_install,
  update_query,
} from '../core/host';
import type { UpdateHandle as HostUpdateHandle } from '../core/host';
import { load_seen_ids, read_poll_interval, save_seen_ids } from '../core/settings';
import { NETWORK_ERROR, succeeded } from '../core/records';
import { quarantine_error_text } from '../protection/detail_logic';
import { message_of_link } from '../shell/deep_link';
import { buttons_for, create_alarms } from './alarms';
import { create_poll_monitor, type Notification, type StartResult } from './poller';
import { create_update_flow, type HostProgressEvent, type InstallResult, type UpdateOffer } from './update';
import type { UpdateProgress } from './progress';

/** True when notifications may be shown, asking the user (or the host) when necessary. */
export async function ensure_notify_permission(): Promise<boolean> {
  if (await notify_permission()) return true;
  // In a browser a permission already refused is answered at once without showing anything.
  return (await notify_request()) === 'granted';
}

// Links of browser notifications the user clicked; inside the host a click comes back from the host
// as `deep-link-url` instead.
const link_listeners = new Set<(link: string) => void>();

/** Subscribes to the links of clicked notifications in a browser; gives the unsubscribe function. */
export function listen_notification_link(handler: (link: string) => void): () => void {
  link_listeners.add(handler);
  return () => link_listeners.delete(handler);
}

/**
 * Shows one desktop notification. Inside the host a click shows the window and opens the link, and
 * the buttons act on the message; in a browser a click brings the window to the front and opens the
 * link the same way (browsers offer no buttons outside a service worker).
 */
export async function notify_desktop(n: Notification): Promise<void> {
  if (in_host()) {
    // Waited for, so the desktop shows the notifications of a cycle in their order.
    // One dangerous mail each: the one notification a user must not miss. A summary is news only.
    const urgency = n.message_id !== undefined ? 'critical' : 'normal';
    await notify_show(n.title, n.body, { link: n.link, actions: buttons_for(n), urgency });
    return;
  }
  const N = (globalThis as { Notification?: typeof globalThis.Notification }).Notification;
  if (typeof N !== 'function' || N.permission !== 'granted') return;
  try {
    const shown = new N(n.title, { body: n.body });
    shown.onclick = () => {
      try {
        globalThis.focus?.();
      } catch {
        // Focus is only a courtesy.
      }
      shown.close();
      for (const fn of Array.from(link_listeners)) fn(n.link);
    };
  } catch {
    // Some browsers allow notifications only from a service worker; nothing to show then.
  }
}

const alarms = create_alarms({
  tray_set_alert,
  window_hidden: () => globalThis.document?.visibilityState === 'hidden',
  quarantine: async (id) => {
    try {
      const answer = await quarantine_message(id);
      return succeeded(answer) ? null : quarantine_error_text(answer);
    } catch {
      return NETWORK_ERROR;
    }
  },
  notify: (title, body) => void notify_show(title, body),
  message_of_link,
});

let alarms_wired = false;

// Once per document: the window coming into sight clears the tray's attention, and the host's
// notification buttons reach the alarms.
function wire_alarms(): void {
  if (alarms_wired) return;
  alarms_wired = true;
  globalThis.document?.addEventListener('visibilitychange', () => {
    if (globalThis.document.visibilityState === 'visible') alarms.window_shown();
  });
  listen_notification_action((payload) => void alarms.action(payload));
  listen_poll_now(() => monitor.check_now());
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
  announced: (messages) => alarms.announced(messages),
  set_interval: (fn, ms) => setInterval(fn, ms),
  clear_interval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
  warn: (...args) => console.warn(...args),
});

export function start_poll_monitor(): Promise<StartResult> {
  wire_alarms();
  return monitor.start_poll_monitor();
}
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
