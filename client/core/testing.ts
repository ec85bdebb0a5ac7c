// Test doubles shared by the client's unit tests: a fake host bridge, a scripted fetch and the stage
// the rendered view tests draw on.
import { options, render } from 'preact';
import { afterEach, beforeEach, vi } from 'vitest';
import { configure_transport, refresh_in_page } from './transport';
import type { FetchLike } from './transport';
import { reset_settings_store } from './settings';
import type { KivoraHost } from './host';

// Effects run after the next frame; here the next frame is the next task, so flush_tasks() reaches
// them also on fake timers (whose frames would otherwise wait for 16 ms of fake time).
options.requestAnimationFrame = (callback) => setTimeout(callback, 0);

export interface FakeHost {
  host: KivoraHost;
  /** The settings file's content. */
  settings: Map<string, unknown>;
  /** Every operation called, in order. */
  calls: Array<{ op: string; args: Record<string, unknown> }>;
  /** Per-operation overrides; a thrown error rejects the call. */
  handlers: Record<string, (args: Record<string, unknown>) => unknown>;
  /** Sends a host event to the page's listeners. */
  emit(event: string, payload: unknown): void;
}

/** Installs a fake `window.kivoraHost` with a working settings store; `uninstall_fake_host` removes it. */
export function install_fake_host(config: Partial<KivoraHost['config']> = {}): FakeHost {
  const settings = new Map<string, unknown>();
  const calls: FakeHost['calls'] = [];
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const handlers: FakeHost['handlers'] = {};
  const builtin: Record<string, (a: Record<string, unknown>) => unknown> = {
    settings_open: () => null,
    settings_get: (a) => {
      const key = String(a.key);
      return settings.has(key) ? { exists: true, value: settings.get(key) } : { exists: false, value: null };
    },
    settings_put: (a) => {
      settings.set(String(a.key), a.value);
      return null;
    },
    settings_remove: (a) => settings.delete(String(a.key)),
    // The host's refresher, played by the page's own refresh over the scripted service.
    session_refresh: async () => ({ renewed: await refresh_in_page() }),
    // The host's dialog, played by the page's own confirm() so that tests answer it as they always did.
    confirm: (a) => globalThis.confirm?.(String(a.message)) === true,
  };
  const host: KivoraHost = {
    async invoke(op, args = {}) {
      calls.push({ op, args });
      const h = handlers[op] ?? builtin[op];
      if (!h) throw new Error(`operation not permitted: ${op}`);
      return h(args);
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)?.delete(handler);
    },
    config: {
      serviceBaseUrl: 'https://svc.test/wp-json/solvane-kivora/v1/',
      portalBaseUrl: 'https://svc.test',
      version: '0.32.0',
      appId: 'test.kivora',
      ...config,
    },
  };
  (globalThis as { kivoraHost?: KivoraHost }).kivoraHost = host;
  reset_settings_store();
  return {
    host,
    settings,
    calls,
    handlers,
    emit(event, payload) {
      listeners.get(event)?.forEach((l) => l(payload));
    },
  };
}

export function uninstall_fake_host(): void {
  delete (globalThis as { kivoraHost?: KivoraHost }).kivoraHost;
  reset_settings_store();
}

export interface SentRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body?: string;
}

export type Reply = { status: number; body?: unknown } | Error;

/**
 * A fetch double answering from `route(request)`; a body that is not a string is sent as JSON, an
 * Error rejects like a failed connection. Installs itself into the transport.
 */
export function script_fetch(route: (req: SentRequest) => Reply | Promise<Reply>): { sent: SentRequest[] } {
  const sent: SentRequest[] = [];
  const f: FetchLike = async (url, init) => {
    const req: SentRequest = { url, method: init.method, headers: { ...init.headers }, body: init.body };
    sent.push(req);
    const r = await route(req);
    if (r instanceof Error) throw r;
    const text = r.body === undefined ? '' : typeof r.body === 'string' ? r.body : JSON.stringify(r.body);
    return { status: r.status, text: async () => text };
  };
  configure_transport({ fetch: f, baseUrl: 'https://svc.test/wp-json/solvane-kivora/v1/' });
  return { sent };
}

/** The service base that scripted answers are given for. */
export const TEST_BASE = 'https://svc.test/wp-json/solvane-kivora/v1/';

/** What a rendered view test draws on, and the lookups every such test makes. */
export interface Stage {
  /** The element the view is rendered into, fresh for each test. */
  readonly container: HTMLElement;
  readonly host: FakeHost;
  text(): string;
  all<T extends HTMLElement = HTMLElement>(selector: string): T[];
  /** The first button whose text contains `label` (or, with `exact`, is `label`); none is a test error. */
  button(label: string, within?: ParentNode, exact?: boolean): HTMLButtonElement;
}

/**
 * A fresh container and fake host for each test of the file, removed with everything the test
 * set up (rendered view, transport, mocks, fake timers) after it. `host: false`: the view runs as
 * in a browser, unless the test installs a host itself.
 */
export function view_stage(options: { host?: boolean } = {}): Stage {
  const with_host = options.host ?? true;
  let container: HTMLElement | null = null;
  let host: FakeHost | null = null;
  beforeEach(() => {
    container = document.createElement('div');
    document.body.appendChild(container);
    if (with_host) host = install_fake_host();
  });
  afterEach(() => {
    render(null, container!);
    container!.remove();
    uninstall_fake_host();
    configure_transport({ fetch: null, baseUrl: null });
    vi.restoreAllMocks();
    vi.useRealTimers();
  });
  const stage: Stage = {
    get container() {
      if (!container) throw new Error('the stage exists only inside a test');
      return container;
    },
    get host() {
      if (!host) throw new Error('the stage exists only inside a test');
      return host;
    },
    text: () => stage.container.textContent ?? '',
    all: <T extends HTMLElement>(selector: string) => [...stage.container.querySelectorAll(selector)] as T[],
    button(label, within = stage.container, exact = false) {
      const found = [...within.querySelectorAll('button')].find((b) =>
        exact ? b.textContent?.trim() === label : b.textContent?.includes(label),
      );
      if (!found) throw new Error(`no button ${label}: ${stage.text()}`);
      return found;
    },
  };
  return stage;
}

/** Lets pending answers and the renders they cause run, with real or with fake timers. */
export async function flush_tasks(): Promise<void> {
  for (let i = 0; i < 12; i++) {
    if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(0);
    else await new Promise((r) => setTimeout(r, 0));
  }
}

/** A request as the routes of `serve_routes` name it: "METHOD path", query included. */
export const route_of = (r: SentRequest) => `${r.method} ${r.url.slice(TEST_BASE.length)}`;

export type Route = Reply | Reply[] | ((req: SentRequest) => Reply | Promise<Reply>);

/**
 * Answers by `route_of(request)`; a list of replies is used up in order (its last one stays), and
 * a missing route is a test error.
 */
export function serve_routes(routes: Record<string, Route>): { sent: SentRequest[] } {
  return script_fetch((req) => {
    const r = routes[route_of(req)];
    if (r === undefined) throw new Error(`unexpected ${route_of(req)}`);
    if (Array.isArray(r)) {
      if (r.length === 0) throw new Error(`no more replies for ${route_of(req)}`);
      return r.length === 1 ? r[0]! : r.shift()!;
    }
    return typeof r === 'function' ? r(req) : r;
  });
}

/** A successful service answer: `ok` true and the given fields. */
export const ok_reply = (body: object = {}): Reply => ({ status: 200, body: { ok: true, ...body } });

/** A promise the test settles itself, to hold an answer back. */
export function deferred<T = Reply>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}
