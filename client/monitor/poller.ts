// The inbox poller: announces the device once per start, then looks at the 25 newest scanned
// messages at the configured interval and raises one desktop notification for every newly listed
// message judged "dangerous". Everything it needs from outside comes in through PollDeps, so the
// whole cycle runs in tests without a service, a host or real timers.
import { sender_name, subject_text } from '../core/format';
import { read_list, read_message, type Message, type ServiceResponse } from '../core/records';

export interface PollDeps {
  ensure_notify_permission(): Promise<boolean>;
  /** POST me/push-devices; the caller ignores both the reply and any failure. */
  register_device(): Promise<unknown>;
  read_poll_interval(): Promise<number>;
  /** GET inbox/messages with per_page=25 and nothing else. */
  fetch_newest(): Promise<ServiceResponse>;
  load_seen_ids(): Promise<Set<number>>;
  save_seen_ids(ids: Set<number>): Promise<void>;
  notify_desktop(title: string, body: string, link: string): Promise<void>;
  set_interval(fn: () => void, ms: number): unknown;
  clear_interval(handle: unknown): void;
  warn(...args: unknown[]): void;
}

export type StartResult = { ok: true } | { ok: false; reason: 'permission_denied' | 'stopped' };

export interface Notification {
  title: string;
  body: string;
  link: string;
}

/** The notification for one dangerous message. */
export function notification_for(message: Message): Notification {
  return {
    title: `Phishing erkannt: ${sender_name(message)}`,
    body: subject_text(message),
    link: message.deep_link || `/inbox/${message.id}`,
  };
}

export interface PollMonitor {
  start_poll_monitor(): Promise<StartResult>;
  stop_poll_monitor(): void;
  run_poll_cycle(): Promise<void>;
  /** Whether a repeating timer is set; for tests and the account page. */
  readonly polling: boolean;
}

export function create_poll_monitor(deps: PollDeps): PollMonitor {
  let timer: unknown = null;
  let hasTimer = false;
  // Each start and each stop takes a new generation; a start that finds its generation outdated
  // after one of its waits gives up, so a sign-out during a start never leaves a timer behind.
  let generation = 0;

  function clear_timer(): void {
    if (hasTimer) deps.clear_interval(timer);
    timer = null;
    hasTimer = false;
  }

  async function run_poll_cycle(): Promise<void> {
    const reply = await deps.fetch_newest();
    if (reply.status !== 200) return;
    const items = read_list(reply.body, read_message).items;
    if (items.length === 0) return;
    const seen = await deps.load_seen_ids();
    let changed = false;
    for (const message of items) {
      // Records without an id cannot be remembered; looking at them again and again would
      // announce them at every tick, so they are passed over.
      const id = message.id;
      if (id === 0 || seen.has(id)) continue;
      seen.add(id);
      changed = true;
      if (message.scan_verdict === 'dangerous') {
        const n = notification_for(message);
        await deps.notify_desktop(n.title, n.body, n.link);
      }
    }
    if (changed) await deps.save_seen_ids(seen);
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
      clear_timer();
      timer = deps.set_interval(launch_cycle, interval);
      hasTimer = true;
    }
    return { ok: true };
  }

  function stop_poll_monitor(): void {
    generation++;
    clear_timer();
  }

  return {
    start_poll_monitor,
    stop_poll_monitor,
    run_poll_cycle,
    get polling() {
      return hasTimer;
    },
  };
}
