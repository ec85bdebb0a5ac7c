// The hooks every view is built on: the view's two alerts, a loader that drops answers which no
// longer belong to the view, and action runners with their busy state. Views never keep "alive"
// flags, sequence numbers or busy refs of their own.
//
// The rules themselves live in two small pure pieces (`create_gate`, `create_flights`) so that they
// run in tests without rendering.
import { useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from 'preact/hooks';
import { after_next_frame } from './held';
import { page_unsaved_set } from './host';
import { NETWORK_ERROR, type Outcome } from './records';

// --- the rules ----------------------------------------------------------------------------------

/** Whether an answer may still change the view. */
export type Ticket = () => boolean;

/**
 * Hands out tickets for loads: a ticket stays valid until a newer load begins or the view is left.
 * So only the newest load of the key still shown may change the view.
 */
export function create_gate(): { begin(): Ticket; leave(): void } {
  let latest = 0;
  let left = false;
  return {
    begin() {
      const mine = ++latest;
      return () => !left && mine === latest;
    },
    leave() {
      left = true;
    },
  };
}

/** One action of a view: the call, and what its answer or its failure does to the view. */
export interface Action<R> {
  /** Runs once the action is accepted, before the call (clear the alerts here). */
  start?: () => void;
  call: () => Promise<R>;
  /** Runs only while the view is shown; a returned promise keeps the busy state until it settles. */
  done: (reply: R) => unknown;
  /** The call got no answer; runs only while the view is shown. */
  failed: (error: unknown) => void;
}

/**
 * Busy slots: one action at a time per slot (a view has one slot; a list view may have one per
 * row). A second action for a busy slot is refused. After `leave` no action starts and no answer
 * reaches the view.
 */
export function create_flights<S, K>(changed: () => void) {
  const running = new Map<S, K>();
  let left = false;
  return {
    busy(slot: S): K | null {
      return running.has(slot) ? (running.get(slot) as K) : null;
    },
    any(): boolean {
      return running.size > 0;
    },
    /** False when refused (slot busy or view left). */
    async run<R>(slot: S, key: K, action: Action<R>): Promise<boolean> {
      if (left || running.has(slot)) return false;
      running.set(slot, key);
      changed();
      try {
        action.start?.();
        let reply: R;
        try {
          reply = await action.call();
        } catch (e) {
          if (!left) action.failed(e);
          return true;
        }
        if (!left) await action.done(reply);
        return true;
      } finally {
        running.delete(slot);
        if (!left) changed();
      }
    },
    leave(): void {
      left = true;
    },
  };
}

// --- hooks --------------------------------------------------------------------------------------

/** The view's error and success alerts; a view keeps at most one of each. */
export interface Alerts {
  error: string | null;
  notice: string | null;
  set_error(text: string | null): void;
  set_notice(text: string | null): void;
  /** Clears both. */
  clear(): void;
  /** A judged reply: its text goes to the success or the error alert. */
  show(outcome: Outcome): void;
}

export function useAlerts(): Alerts {
  const [error, set_error] = useState<string | null>(null);
  const [notice, set_notice] = useState<string | null>(null);
  return {
    error,
    notice,
    set_error,
    set_notice,
    clear() {
      set_error(null);
      set_notice(null);
    },
    show(outcome) {
      if (outcome.ok) set_notice(outcome.text);
      else set_error(outcome.text);
    },
  };
}

/** What a load gives: new data, an error text for the view's error alert, or both. */
export interface Loaded<T> {
  /** The new data, or a function of the data shown when the answer arrives. */
  data?: T | ((shown: T | null) => T);
  error?: string;
  /** The data is what an earlier page held, not the service's answer: it shows, and is loaded again at once. */
  held?: boolean;
}

export interface LoadState<T> {
  data: T | null;
  /** The first load for the current key is under way (views show their skeleton). */
  loading: boolean;
  /** A `reload` is under way (the data stays shown). */
  refreshing: boolean;
  /** Loads the current key again; resolves when that load has ended. */
  reload(): Promise<void>;
  /** Changes the shown data (after an action); ignored once the view is left. */
  set(update: (shown: T | null) => T | null): void;
}

export type LoadKey = string | number | null;

/**
 * Loads the view's data for `key` (a mailbox, a page, a search text …; null loads nothing) and
 * again whenever the key changes. Each load clears the view's error; a failing call sets
 * `network_text`. An answer for an older key or an older load of the same key, or one arriving
 * after the view was left, is dropped.
 */
export function useLoad<T>(
  key: LoadKey,
  load: () => Promise<Loaded<T>>,
  alerts: Alerts,
  network_text: string = NETWORK_ERROR,
): LoadState<T> {
  const [data, set_data] = useState<T | null>(null);
  // The key whose first load has ended; while it differs from `key`, the view is loading.
  const [settled, set_settled] = useState<{ key: LoadKey } | null>(null);
  const [refreshing, set_refreshing] = useState(false);
  const gate = useMemo(create_gate, []);
  const alive = useRef(true);
  const latest = useRef({ key, load, alerts, network_text });
  latest.current = { key, load, alerts, network_text };

  async function run(refresh: boolean): Promise<void> {
    const { key: k, load: fn, alerts: a, network_text: net } = latest.current;
    const current = gate.begin();
    a.set_error(null);
    set_refreshing(refresh);
    let loaded: Loaded<T>;
    try {
      loaded = await fn();
    } catch {
      loaded = { error: net };
    }
    if (!current()) return;
    if (loaded.data !== undefined) {
      const next = loaded.data;
      set_data((shown) => (typeof next === 'function' ? (next as (s: T | null) => T)(shown) : next));
    }
    if (loaded.error !== undefined) a.set_error(loaded.error);
    set_settled({ key: k });
    set_refreshing(false);
    // What was held shows first; the fresh answer is asked once it is drawn.
    if (loaded.held) after_next_frame(() => void run(true));
  }

  // Before the browser paints: the error of the previous key must not show while the new key loads.
  useLayoutEffect(() => {
    if (key !== null) void run(false);
  }, [key]);

  useEffect(
    () => () => {
      alive.current = false;
      gate.leave();
    },
    [],
  );

  return {
    data,
    loading: key !== null && (settled === null || settled.key !== key),
    refreshing,
    reload: () => (latest.current.key === null ? Promise.resolve() : run(true)),
    set(update) {
      if (alive.current) set_data(update);
    },
  };
}

/**
 * One action of a view, as views write it: the view's alerts are cleared when it starts (unless
 * `keep_alerts`), and a call that gets no answer says "Netzwerkfehler." in the view's error alert
 * (unless `failed` says otherwise).
 */
export interface ViewAction<R> {
  call: () => Promise<R>;
  done: (reply: R) => unknown;
  failed?: (error: unknown) => void;
  /** The alerts stay as they are while this runs (a step that follows another's result). */
  keep_alerts?: boolean;
}

function with_view_defaults<R>(alerts: Alerts, action: ViewAction<R>): Action<R> {
  return {
    start: action.keep_alerts ? undefined : alerts.clear,
    call: action.call,
    done: action.done,
    failed: action.failed ?? (() => alerts.set_error(NETWORK_ERROR)),
  };
}

/** The view's single-flight runner: one action at a time, `busy` names the running one. */
export interface ActionRunner<K> {
  busy: K | null;
  /** True while an action runs (read at once, not from the last render). */
  is_busy(): boolean;
  /** Starts the action unless another runs; false when refused. */
  run<R>(key: K, action: ViewAction<R>): Promise<boolean>;
}

function useFlights<S, K>() {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const flights = useMemo(() => create_flights<S, K>(() => rerender(0)), []);
  useEffect(() => () => flights.leave(), []);
  return flights;
}

export function useAction<K>(alerts: Alerts): ActionRunner<K> {
  const flights = useFlights<'view', K>();
  return {
    busy: flights.busy('view'),
    is_busy: () => flights.any(),
    run: (key, action) => flights.run('view', key, with_view_defaults(alerts, action)),
  };
}

/** Per-row runner of the list views: one action per row at a time, rows independent of each other. */
export interface RowActionRunner<R, K> {
  busy(row: R): K | null;
  run<A>(row: R, key: K, action: ViewAction<A>): Promise<boolean>;
}

export function useRowAction<R, K>(alerts: Alerts): RowActionRunner<R, K> {
  const flights = useFlights<R, K>();
  return {
    busy: (row) => flights.busy(row),
    run: (row, key, action) => flights.run(row, key, with_view_defaults(alerts, action)),
  };
}

// Views showing input the user has not saved or sent; the host keeps the page while there is any.
let unsaved_views = 0;

/** Tells the host while this view holds unsaved input, so a hidden window is not put away with it. */
export function useUnsavedInput(unsaved: boolean): void {
  useEffect(() => {
    if (!unsaved) return;
    if (unsaved_views++ === 0) page_unsaved_set(true);
    return () => {
      if (--unsaved_views === 0) page_unsaved_set(false);
    };
  }, [unsaved]);
}
