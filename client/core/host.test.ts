// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  alarm_status,
  autostart_state,
  in_host,
  listen_alarm_status,
  listen_deep_link,
  open_address,
  open_in_new_window,
  pending_deep_link,
  topbar_drag_handlers,
  update_install,
  update_query,
} from './host';
import type { UpdateHandle, UpdateProgress } from './host';
import { install_fake_host, uninstall_fake_host } from './testing';

afterEach(() => {
  uninstall_fake_host();
  vi.restoreAllMocks();
});

describe('presence', () => {
  it('is looked up on every call', () => {
    expect(in_host()).toBe(false);
    install_fake_host();
    expect(in_host()).toBe(true);
    uninstall_fake_host();
    expect(in_host()).toBe(false);
  });
});

describe('opening addresses', () => {
  it('inside the host hands the address to the opener and opens no window', async () => {
    const fake = install_fake_host();
    fake.handlers.open_external = () => null;
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    await open_address('https://svc.test/portal/plan');
    expect(fake.calls.at(-1)).toEqual({ op: 'open_external', args: { url: 'https://svc.test/portal/plan' } });
    expect(open).not.toHaveBeenCalled();
  });

  it('falls back to a new window without opener and referrer when the host refuses', async () => {
    const fake = install_fake_host();
    fake.handlers.open_external = () => {
      throw new Error('scheme not permitted');
    };
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    await open_address('https://unsub.example/x');
    expect(open).toHaveBeenCalledWith('https://unsub.example/x', '_blank', 'noopener,noreferrer');
  });

  it.each([
    ['https://a.example/', true],
    ['http://127.0.0.1:8787/portal', true],
    ['mailto:x@y.de', true],
    ['tel:+4930123', true],
    ['javascript:alert(1)', false],
    ['JavaScript:alert(1)', false],
    ['data:text/html,<script>1</script>', false],
    ['file:///etc/passwd', false],
    ['kivora://verify?token=x', false],
    ['not a url', false],
  ])('a new window for %s: %s', (url, opened) => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    expect(open_in_new_window(url)).toBe(opened);
    expect(open).toHaveBeenCalledTimes(opened ? 1 : 0);
  });
});

describe('browser fallbacks', () => {
  it('host-only facilities answer "nothing" outside the host', async () => {
    expect(await autostart_state()).toBe(false);
    expect(await update_query()).toBeNull();
    expect(await pending_deep_link()).toBeNull();
    expect(typeof listen_deep_link(() => undefined)).toBe('function');
    expect(await alarm_status()).toEqual({ offline: false, line: '' });
  });
});

describe('host operations', () => {
  it('pending link and link events', async () => {
    const fake = install_fake_host();
    fake.handlers.pending_deep_link = () => ['kivora://reset?token=abc'];
    expect(await pending_deep_link()).toBe('kivora://reset?token=abc');
    const got: string[] = [];
    const stop = listen_deep_link((l) => got.push(l));
    fake.emit('deep-link-url', 'kivora://verify?token=1');
    fake.emit('deep-link-url', { not: 'a string' });
    stop();
    fake.emit('deep-link-url', 'kivora://verify?token=2');
    expect(got).toEqual(['kivora://verify?token=1']);
  });

  it("the alarm bell's status: only a well-formed offline report counts as offline", async () => {
    const fake = install_fake_host();
    fake.handlers.alarm_status = () => ({ offline: true, line: 'Offline – zuletzt geprüft um 14:05' });
    expect(await alarm_status()).toEqual({ offline: true, line: 'Offline – zuletzt geprüft um 14:05' });
    fake.handlers.alarm_status = () => {
      throw new Error('old host');
    };
    expect(await alarm_status()).toEqual({ offline: false, line: '' });
    const got: string[] = [];
    listen_alarm_status((st) => got.push(st.line));
    fake.emit('alarm-status', { offline: true, line: 'Offline – noch nicht geprüft' });
    fake.emit('alarm-status', { offline: true });
    fake.emit('alarm-status', { offline: false, line: '' });
    expect(got).toEqual(['Offline – noch nicht geprüft', '', '']);
  });

  it('update install passes the handle id, delivers progress in order, and stops listening on failure', async () => {
    const fake = install_fake_host();
    fake.handlers.update_install = async (args) => {
      expect(args).toEqual({ rid: 7 });
      fake.emit('update-progress', { event: 'Started', data: { contentLength: 10 } });
      fake.emit('update-progress', { event: 'Progress', data: { chunkLength: 10 } });
      fake.emit('update-progress', { event: 'Finished', data: {} });
      throw new Error('signature mismatch');
    };
    const seen: string[] = [];
    const handle: UpdateHandle = { available: true, currentVersion: '0.32.0', version: '0.33.0', rawJson: {}, rid: 7 };
    await expect(update_install(handle, (p: UpdateProgress) => seen.push(p.event))).rejects.toThrow('signature mismatch');
    fake.emit('update-progress', { event: 'Progress', data: { chunkLength: 1 } });
    expect(seen).toEqual(['Started', 'Progress', 'Finished']);
  });
});

describe('top bar drag region', () => {
  function bar() {
    document.body.innerHTML = '<header id="bar"><div class="kv-brand"><span id="brand">Kivora</span></div><span id="gap"></span><button id="btn"><b id="inner">x</b></button><a id="link" href="#">y</a></header>';
    return (id: string) => document.getElementById(id)!;
  }
  const press = (target: Element, button = 0) => topbar_drag_handlers.onMouseDown({ button, target } as unknown as MouseEvent);

  it.each([
    ['the bar itself', 'bar', 0, 1],
    ['an empty span in it', 'gap', 0, 1],
    ['a button', 'btn', 0, 0],
    ['text inside a button', 'inner', 0, 0],
    ['a link', 'link', 0, 0],
    ['the brand', 'brand', 0, 0],
    ['the bar, right button', 'bar', 2, 0],
  ])('a press on %s starts %d drags', (_n, id, button, drags) => {
    const fake = install_fake_host();
    fake.handlers.window_start_drag = () => null;
    press(bar()(id), button);
    expect(fake.calls.filter((c) => c.op === 'window_start_drag')).toHaveLength(drags);
  });

  it('does nothing outside the host; a double click on the bar toggles maximize', () => {
    const el = bar();
    press(el('bar')); // no bridge: must not throw
    const fake = install_fake_host();
    fake.handlers.window_toggle_maximize = () => null;
    topbar_drag_handlers.onDblClick({ target: el('gap') } as unknown as MouseEvent);
    topbar_drag_handlers.onDblClick({ target: el('btn') } as unknown as MouseEvent);
    expect(fake.calls.map((c) => c.op)).toEqual(['window_toggle_maximize']);
  });
});

describe('service base URL in a browser', () => {
  it('a document served over http(s) talks to its own origin plus the service path', async () => {
    const { service_base_url, portal_base_url } = await import('./transport');
    expect(location.protocol).toMatch(/^https?:$/);
    expect(service_base_url()).toBe(`${location.origin}/wp-json/solvane-kivora/v1/`);
    expect(portal_base_url()).toBe(location.origin);
  });
});
