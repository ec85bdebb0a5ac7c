// What waits for the user after the poller announced dangerous mails: the tray's attention count
// while the window is hidden, and the "In Quarantäne" button of a notification. Everything from
// outside comes in through AlarmDeps, so the rules run in tests without a host or a service.
import type { AnnouncedMessage, Notification } from './poller';

export const OPEN_ACTION = { id: 'open', label: 'Öffnen' } as const;
export const QUARANTINE_ACTION = { id: 'quarantine', label: 'In Quarantäne' } as const;
export const QUARANTINED_TEXT = 'In Quarantäne verschoben — 24 h rückgängig machbar unter Aktionen';

export interface NotificationButton {
  id: string;
  label: string;
}

/**
 * The buttons of a notification: a message's can be opened, and quarantined unless the service
 * already did; a summary is only clicked.
 */
export function buttons_for(n: Notification): NotificationButton[] {
  if (n.message_id === undefined) return [];
  return n.quarantined ? [OPEN_ACTION] : [OPEN_ACTION, QUARANTINE_ACTION];
}

export interface AlarmDeps {
  /** The host's tray attention state; 0 puts the tray back to normal. */
  tray_set_alert(count: number): void;
  window_hidden(): boolean;
  /** Quarantines the message; gives null on success, else the failure text to show. */
  quarantine(id: number): Promise<string | null>;
  notify(title: string, body: string): void;
  /** The message a notification's link leads to, or null. */
  message_of_link(link: string): number | null;
}

export interface Alerts {
  announced(messages: AnnouncedMessage[]): void;
  window_shown(): void;
  /** A notification button the host passed on: {action, link}. */
  action(payload: unknown): Promise<void>;
  readonly waiting: number;
}

// Subjects of announced messages, for the confirmation of a quarantine from the notification.
const REMEMBERED_SUBJECTS = 100;

export function create_alarms(deps: AlarmDeps): Alerts {
  // Announced while the window was hidden and neither seen nor dealt with since.
  const waiting = new Set<number>();
  const subjects = new Map<number, string>();

  function show_count(): void {
    deps.tray_set_alert(waiting.size);
  }

  function announced(messages: AnnouncedMessage[]): void {
    for (const m of messages) {
      subjects.delete(m.id);
      subjects.set(m.id, m.subject);
    }
    while (subjects.size > REMEMBERED_SUBJECTS) subjects.delete(subjects.keys().next().value as number);
    // A window in sight shows what is new; only a hidden one needs the tray to ask for attention.
    if (!deps.window_hidden()) return;
    const before = waiting.size;
    for (const m of messages) waiting.add(m.id);
    if (waiting.size !== before) show_count();
  }

  function window_shown(): void {
    if (waiting.size === 0) return;
    waiting.clear();
    show_count();
  }

  async function action(payload: unknown): Promise<void> {
    if (payload === null || typeof payload !== 'object') return;
    const { action: name, link } = payload as { action?: unknown; link?: unknown };
    if (name !== QUARANTINE_ACTION.id || typeof link !== 'string') return;
    const id = deps.message_of_link(link);
    if (id === null) return;
    const failure = await deps.quarantine(id);
    const subject = subjects.get(id) ?? '';
    if (failure === null) {
      // Dealt with: it no longer waits for the user.
      if (waiting.delete(id)) show_count();
      deps.notify(QUARANTINED_TEXT, subject);
    } else {
      deps.notify(failure, subject);
    }
  }

  return {
    announced,
    window_shown,
    action,
    get waiting() {
      return waiting.size;
    },
  };
}
