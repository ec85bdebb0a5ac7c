// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { deferred, flush_tasks, script_fetch, TEST_BASE, view_stage, type Reply } from '../core/testing';
import { AccountPage } from './account';

const BASE = TEST_BASE;
const stage = view_stage();
const { text } = stage;
const flush = flush_tasks;

const ME: Reply = { status: 200, body: { ok: true, customer: { email: 'mara@example.org', name: 'Mara', plan_slug: 'plus', imap_quota: 5 } } };
const ACCOUNTS: Reply = { status: 200, body: { ok: true, items: [{ id: 1, status: 'active' }] } };

function serve(me: Reply | Promise<Reply>, accounts: Reply = ACCOUNTS) {
  return script_fetch((req) => (req.url === `${BASE}me` ? me : accounts));
}

describe('account page', () => {
  it('the three loads end on their own: start at login and interval wait for nothing but the page waits for the customer', async () => {
    const me = deferred<Reply>();
    serve(me.promise);
    stage.host.settings.set('kv_poll_interval_ms', '600000');
    stage.host.handlers.autostart_state = () => true;
    render(<AccountPage onSignOut={() => undefined} />, stage.container);
    await flush();
    expect(text()).toContain('Lade …');
    expect(stage.container.querySelector('#kv-poll-interval')).toBeNull();
    me.resolve(ME);
    await flush();
    expect(text()).not.toContain('Lade …');
    expect((stage.container.querySelector('#kv-poll-interval') as HTMLSelectElement).value).toBe('600000');
    expect(stage.container.querySelector('.kv-acct-toggle')?.textContent).toBe('Aktiv ✓');
    expect(text()).toContain('1 von 5');
  });

  it('without the host\'s start-at-login facility the settings card stays away and the console says so', async () => {
    serve(ME);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    render(<AccountPage onSignOut={() => undefined} />, stage.container);
    await flush();
    expect(text()).toContain('Plus');
    expect(text()).not.toContain('App-Einstellungen');
    expect(warn).toHaveBeenCalledWith('autostart plugin not available');
  });

  it('a customer call without an answer shows the network text and nothing else', async () => {
    serve(Promise.resolve(new Error('offline')));
    stage.host.handlers.autostart_state = () => false;
    render(<AccountPage onSignOut={() => undefined} />, stage.container);
    await flush();
    expect(text()).toBe('Konto⚠Netzwerkfehler.');
  });

  it('the start-at-login button takes one change at a time', async () => {
    serve(ME);
    stage.host.handlers.autostart_state = () => false;
    const set = deferred<null>();
    let calls = 0;
    stage.host.handlers.autostart_set = () => {
      calls++;
      return set.promise;
    };
    render(<AccountPage onSignOut={() => undefined} />, stage.container);
    await flush();
    const toggle = stage.container.querySelector('.kv-acct-toggle') as HTMLButtonElement;
    toggle.click();
    toggle.click();
    await flush();
    expect(calls).toBe(1);
    expect(toggle.disabled).toBe(true);
    expect(toggle.textContent).toBe('');
    set.resolve(null);
    await flush();
    expect(toggle.textContent).toBe('Aktiv ✓');
  });
});
