// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flush_tasks } from './testing';
import { render } from 'preact';
import { create_flights, create_gate, useAction, useAlerts, useLoad, type Action, type ActionRunner, type Alerts, type LoadKey, type LoadState, type Loaded, type ViewAction } from './hooks';

const flush = flush_tasks;

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('stale answers: the gate', () => {
  // Each step: "begin N" starts load N, "leave" leaves the view; the row says which loads may still
  // change the view at the end.
  it.each<[string, string[], number[]]>([
    ['one load', ['begin 1'], [1]],
    ['a newer load drops the older one', ['begin 1', 'begin 2'], [2]],
    ['three quick changes: only the last counts', ['begin 1', 'begin 2', 'begin 3'], [3]],
    ['leaving drops every load', ['begin 1', 'leave'], []],
    ['nothing begun after leaving counts either', ['begin 1', 'leave', 'begin 2'], []],
  ])('%s', (_n, steps, current) => {
    const gate = create_gate();
    const tickets = new Map<number, () => boolean>();
    for (const step of steps) {
      if (step === 'leave') gate.leave();
      else tickets.set(Number(step.split(' ')[1]), gate.begin());
    }
    expect([...tickets].filter(([, t]) => t()).map(([n]) => n)).toEqual(current);
  });
});

describe('stale answers: useLoad', () => {
  let container: HTMLElement;
  let state: LoadState<string>;
  let error: string | null;
  const pending = new Map<string, ReturnType<typeof deferred<Loaded<string>>>>();
  let calls: string[];

  function View(props: { k: LoadKey }) {
    const alerts = useAlerts();
    error = alerts.error;
    state = useLoad(
      props.k,
      () => {
        const name = `${props.k}#${calls.filter((c) => c.startsWith(`${props.k}#`)).length + 1}`;
        calls.push(name);
        const d = deferred<Loaded<string>>();
        pending.set(name, d);
        return d.promise;
      },
      alerts,
    );
    return null;
  }

  const show = async (k: LoadKey) => {
    render(<View k={k} />, container);
    await flush();
  };
  const answer = async (name: string, loaded: Loaded<string> | Error) => {
    const d = pending.get(name)!;
    if (loaded instanceof Error) d.reject(loaded);
    else d.resolve(loaded);
    await flush();
  };

  beforeEach(() => {
    container = document.createElement('div');
    calls = [];
    pending.clear();
  });
  afterEach(() => render(null, container));

  it('answers for a key that was left are dropped, the newest key wins', async () => {
    await show('A');
    expect(state.loading).toBe(true);
    await show('B');
    await answer('B#1', { data: 'page of B' });
    await answer('A#1', { data: 'page of A' }); // arrives last, belongs to a key no longer shown
    expect([state.data, state.loading]).toEqual(['page of B', false]);
  });

  it('going back to a key loads it again and drops the first load of it', async () => {
    await show('A');
    await show('B');
    await show('A');
    await answer('A#2', { data: 'A again' });
    await answer('A#1', { data: 'A first' });
    await answer('B#1', { data: 'B' });
    expect(state.data).toBe('A again');
  });

  it('an answer after the view was left changes nothing and raises no error', async () => {
    await show('A');
    const last = state;
    render(null, container);
    await answer('A#1', { error: 'Serverfehler (HTTP 500)' });
    expect([last.data, error]).toEqual([null, null]);
  });

  it('no key loads nothing and is not loading', async () => {
    await show(null);
    expect([calls, state.loading]).toEqual([[], false]);
  });

  it('errors go to the view error; a failing call gives the network text; the next load clears it', async () => {
    await show('A');
    await answer('A#1', { data: 'rows', error: 'Serverfehler (HTTP 502)' });
    expect([state.data, error]).toEqual(['rows', 'Serverfehler (HTTP 502)']);
    const reload = state.reload();
    await flush();
    expect([state.refreshing, state.loading, error]).toEqual([true, false, null]);
    await answer('A#2', new TypeError('Failed to fetch'));
    await reload;
    expect([state.data, state.refreshing, error]).toEqual(['rows', false, 'Netzwerkfehler.']);
  });

  it('data given as a function is applied to what is shown when the answer arrives', async () => {
    await show('A');
    await answer('A#1', { data: 'one' });
    state.set((shown) => `${shown} +local`);
    void state.reload();
    await flush();
    await answer('A#2', { data: (shown) => `${shown} +fresh` });
    expect(state.data).toBe('one +local +fresh');
  });
});

describe('single flight', () => {
  function recorder() {
    const log: string[] = [];
    const flights = create_flights<string, string>(() => log.push('changed'));
    const action = (name: string, call: Promise<string>, done: (r: string) => unknown = () => undefined): Action<string> => ({
      start: () => log.push(`${name} start`),
      call: () => call,
      done: (r) => {
        log.push(`${name} done ${r}`);
        return done(r);
      },
      failed: () => log.push(`${name} failed`),
    });
    return { log, flights, action };
  }

  it.each<[string, 'same' | 'other', boolean]>([
    ['a second action of the view while one runs is refused', 'same', false],
    ['rows are independent of each other', 'other', true],
  ])('%s', async (_n, slot, accepted) => {
    const { log, flights, action } = recorder();
    const first = deferred<string>();
    const one = flights.run('row 1', 'purge', action('one', first.promise));
    expect(flights.busy('row 1')).toBe('purge');
    expect(await flights.run(slot === 'same' ? 'row 1' : 'row 2', 'rescan', action('two', Promise.resolve('ok')))).toBe(accepted);
    first.resolve('ok');
    await one;
    expect(log.includes('two start')).toBe(accepted);
    expect(flights.any()).toBe(false);
  });

  it.each<[string, 'answer' | 'no answer', boolean, string[]]>([
    ['an answer is handed to done', 'answer', false, ['changed', 'a start', 'a done 200', 'changed']],
    ['a call without answer runs failed', 'no answer', false, ['changed', 'a start', 'a failed', 'changed']],
    ['an answer after leaving reaches nothing', 'answer', true, ['changed', 'a start']],
    ['a failure after leaving reaches nothing', 'no answer', true, ['changed', 'a start']],
  ])('%s', async (_n, outcome, leave, log_after) => {
    const { log, flights, action } = recorder();
    const call = deferred<string>();
    const running = flights.run('view', 'a', action('a', call.promise));
    if (leave) flights.leave();
    if (outcome === 'answer') call.resolve('200');
    else call.reject(new TypeError('Failed to fetch'));
    await running;
    expect(log).toEqual(log_after);
    expect(await flights.run('view', 'b', action('b', Promise.resolve('x')))).toBe(!leave);
  });

  it('stays busy until the promise done returns has settled', async () => {
    const { flights, action } = recorder();
    const reload = deferred<void>();
    const running = flights.run('view', 'pull', action('pull', Promise.resolve('ok'), () => reload.promise));
    await flush();
    expect(flights.busy('view')).toBe('pull');
    reload.resolve();
    await running;
    expect(flights.busy('view')).toBeNull();
  });
});

describe('view actions', () => {
  let container: HTMLElement;
  let alerts: Alerts;
  let runner: ActionRunner<'go'>;
  function View() {
    alerts = useAlerts();
    runner = useAction<'go'>(alerts);
    return null;
  }
  beforeEach(() => {
    container = document.createElement('div');
    render(<View />, container);
  });
  afterEach(() => render(null, container));

  it.each<[string, Partial<ViewAction<string>>, { error: string | null; notice: string | null }]>([
    ['a start clears both alerts; no answer says "Netzwerkfehler."', {}, { error: 'Netzwerkfehler.', notice: null }],
    ['a step that follows another keeps the result shown', { keep_alerts: true }, { error: 'Netzwerkfehler.', notice: 'Konto angelegt.' }],
    ['its own failure text wins', { failed: () => alerts.set_error('Netzwerkfehler beim Abholen.') }, { error: 'Netzwerkfehler beim Abholen.', notice: null }],
  ])('%s', async (_n, options, shown) => {
    alerts.set_notice('Konto angelegt.');
    await flush();
    await runner.run('go', { call: () => Promise.reject(new TypeError('Failed to fetch')), done: () => undefined, ...options });
    await flush();
    expect({ error: alerts.error, notice: alerts.notice }).toEqual(shown);
  });
});
