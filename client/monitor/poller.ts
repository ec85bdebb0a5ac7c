// The inbox poller: announces the device once per start, then looks at the 25 newest scanned
// messages at the configured interval and raises a desktop notification for newly listed messages
// judged "dangerous" — each one for up to three, the three newest and one summary beyond that.
// Everything it needs from outside comes in through PollDeps, so the whole cycle runs in tests
// without a service, a host or real timers.
import { plural, sender_name, subject_text } from '../core/format';
import { is_quarantined, is_rated, read_list, read_message, type Message, type ServiceResponse } from '../core/records';

export interface PollDeps {
  ensure_notify_permission(): Promise<boolean>;
  /** POST me/push-devices; the caller ignores both the reply and any failure. */
  register_device(): Promise<unknown>;
  read_poll_interval(): Promise<number>;
  /** GET inbox/messages with per_page=25 and nothing else. */
  fetch_newest(): Promise<ServiceResponse>;
  load_seen_ids(): Promise<Set<number>>;
  save_seen_ids(ids: Set<number>): Promise<void>;
  notify_desktop(n: Notification): Promise<void>;
  /** The dangerous messages a cycle has just announced, after their notifications. */
  announced(messages: AnnouncedMessage[]): void;
  set_interval(fn: () => void, ms: number): unknown;
  clear_interval(handle: unknown): void;
  warn(...args: unknown[]): void;
}

export type StartResult = { ok: true } | { ok: false; reason: 'permission_denied' | 'stopped' };

export interface Notification {
  title: string;
  body: string;
  link: string;
  /** Set for the notification of one message, not for a summary. */
  message_id?: number;
  /** The service has already moved the message into quarantine (automatically, above the threshold). */
  quarantined?: boolean;
}

export interface AnnouncedMessage {
  id: number;
  subject: string;
}

/** More new dangerous messages than this in one cycle are summed up in one notification. */
export const MAX_SINGLE_NOTIFICATIONS = 3;
/** The summary names at most this many senders. */
const SUMMARY_SENDERS = 3;
/** A click on the summary opens the inbox. */
export const INBOX_LINK = '/inbox';

/** The notification for one dangerous message. */
export function notification_for(message: Message): Notification {
  return {
    title: `Phishing erkannt: ${sender_name(message)}`,
    body: subject_text(message),
    link: message.deep_link || `/inbox/${message.id}`,
    message_id: message.id,
    quarantined: is_quarantined(message),
  };
}

/**
 * The notifications for the new dangerous messages of one cycle, newest first as the service lists
 * them: one each for up to three; beyond that the three newest and one summary naming up to three
 * senders of the rest, so a full inbox after sign-in gives at most four.
 */
export function notifications_for(messages: readonly Message[]): Notification[] {
  if (messages.length <= MAX_SINGLE_NOTIFICATIONS) return messages.map(notification_for);
  const rest = messages.slice(MAX_SINGLE_NOTIFICATIONS);
  const senders = Array.from(new Set(rest.map(sender_name)));
  const named = senders.slice(0, SUMMARY_SENDERS).join(', ');
  return [
    ...messages.slice(0, MAX_SINGLE_NOTIFICATIONS).map(notification_for),
    {
      title: `+${rest.length} weitere gefährliche ${plural(rest.length, 'Mail', 'Mails')}`,
      body: senders.length > SUMMARY_SENDERS ? `${named} …` : named,
      link: INBOX_LINK,
    },
  ];
}

export interface PollMonitor {
  start_poll_monitor(): Promise<StartResult>;
  stop_poll_monitor(): void;
  run_poll_cycle(): Promise<void>;
  /**
   * The machine is back (from suspend, or to the network): while polling, a cycle runs now and the
   * interval starts again from here; otherwise nothing happens.
   */
  check_now(): void;
  /** Whether a repeating timer is set; for tests and the account page. */
  readonly polling: boolean;
}

export function create_poll_monitor(deps: PollDeps): PollMonitor {
  let timer: unknown = null;
  let hasTimer = false;
  let interval_ms = 0;
  // A cycle still waiting for the service: the next one does not start, so two cycles never read
  // and write the seen set over each other and announce one mail twice.
  let cycleRunning = false;
  // Each start and each stop takes a new generation; a start that finds its generation outdated
  // after one of its waits gives up, so a sign-out during a start never leaves a timer behind.
  let generation = 0;

  function clear_timer(): void {
    if (hasTimer) deps.clear_interval(timer);
    timer = null;
    hasTimer = false;
  }

  async function cycle(): Promise<void> {
    const reply = await deps.fetch_newest();
    if (reply.status !== 200) return;
    const items = read_list(reply.body, read_message).items;
    if (items.length === 0) return;
    const seen = await deps.load_seen_ids();
    const dangerous: Message[] = [];
    let changed = false;
    for (const message of items) {
      // Records without an id cannot be remembered; looking at them again and again would
      // announce them at every tick, so they are passed over.
      const id = message.id;
      if (id === 0 || seen.has(id)) continue;
      // A mail listed before the service has rated it is judged in the first cycle that lists it
      // rated; marking it seen now would lose the alarm when it turns out dangerous.
      if (!is_rated(message)) continue;
      seen.add(id);
      changed = true;
      if (message.scan_verdict === 'dangerous') dangerous.push(message);
    }
    for (const n of notifications_for(dangerous)) await deps.notify_desktop(n);
    if (dangerous.length > 0) deps.announced(dangerous.map((m) => ({ id: m.id, subject: subject_text(m) })));
    if (changed) await deps.save_seen_ids(seen);
  }

  async function run_poll_cycle(): Promise<void> {
    if (cycleRunning) return;
    cycleRunning = true;
    try {
      await cycle();
    } finally {
      cycleRunning = false;
    }
  }

  function launch_cycle(): void {
    run_poll_cycle().catch((e) => deps.warn('poll failed', e));
  }

  async function start_poll_monitor(): Promise<StartResult> {
    const mine = ++generation;
    const allowed = await deps.ensure_notify_permission();
    if (mine !== generation) return { ok: false, reason: 'stopped' };
    try {
      await deps.register_device();
    } catch {
      // The service learns of the device at the next start.
    }
    if (mine !== generation) return { ok: false, reason: 'stopped' };
    if (!allowed) return { ok: false, reason: 'permission_denied' };
    launch_cycle();
    clear_timer();
    const interval = await deps.read_poll_interval();
    if (mine !== generation) return { ok: false, reason: 'stopped' };
    if (interval > 0) {
      interval_ms = interval;
      set_timer();
    }
    return { ok: true };
  }

  function set_timer(): void {
    clear_timer();
    timer = deps.set_interval(launch_cycle, interval_ms);
    hasTimer = true;
  }

  function check_now(): void {
    if (!hasTimer) return;
    launch_cycle();
    set_timer();
  }

  function stop_poll_monitor(): void {
    generation++;
    clear_timer();
  }

  return {
    start_poll_monitor,
    stop_poll_monitor,
    run_poll_cycle,
    check_now,
    get polling() {
      return hasTimer;
    },
  };
}
