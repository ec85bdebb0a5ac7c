// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { flush_tasks, install_fake_host, script_fetch, TEST_BASE, view_stage, type FakeHost, type Reply, type SentRequest } from '../core/testing';
import { ForgotView, RegisterView, ResetView, SignInView } from './auth_views';
import { App, default_root_deps } from './app';
import { NAV_ITEMS } from './routes';

const stage = view_stage({ host: false });
const flush = flush_tasks;
const $ = <T extends Element = HTMLElement>(sel: string) => stage.container.querySelector(sel) as T;
const text = stage.text;

function type(sel: string, value: string) {
  const el = $<HTMLInputElement>(sel);
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
}
/** Submits after the typed values have been rendered, as a user's Enter would. */
async function submit() {
  await Promise.resolve();
  await Promise.resolve();
  $<HTMLFormElement>('form').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
}
const button = (label: string) => stage.button(label);
const bodyOf = (r: SentRequest) => JSON.parse(r.body ?? 'null');

describe('sign-in view', () => {
  it.each<[string, Reply | (() => Reply), string]>([
    ['wrong password', { status: 401, body: { ok: false, error: 'invalid_credentials' } }, 'E-Mail oder Passwort falsch.'],
    ['unknown code', { status: 500, body: { ok: false } }, 'Anmeldung fehlgeschlagen (HTTP 500).'],
    ['no answer', new TypeError('Failed to fetch'), 'Netzwerkfehler.'],
    ['not JSON', { status: 502, body: '<html>proxy</html>' }, 'Netzwerkfehler.'],
  ])('%s shows its text and leaves the button usable', async (_n, reply, message) => {
    install_fake_host();
    const { sent } = script_fetch(() => reply as Reply);
    const signedIn = vi.fn();
    render(<SignInView onSignedIn={signedIn} onRegister={() => {}} onForgot={() => {}} onReset={() => {}} />, stage.container);
    type('#kv-email', 'Demo@Kivora.EXAMPLE');
    type('#kv-pw', 'pw');
    await submit();
    await flush();
    expect($('[role="alert"]').textContent).toContain(message);
    expect(button('Anmelden').disabled).toBe(false);
    expect(bodyOf(sent[0])).toMatchObject({ email: 'Demo@Kivora.EXAMPLE', password: 'pw' });
    expect(signedIn).not.toHaveBeenCalled();
  });

  it('hands the customer to the root and stays busy until the root has checked the mailboxes', async () => {
    install_fake_host();
    const { sent } = script_fetch(() => ({ status: 200, body: { ok: true, access_token: 'a', refresh_token: 'r', customer: { email: 'x@y' } } }));
    let checked!: () => void;
    const signedIn = vi.fn(() => new Promise<void>((resolve) => (checked = resolve)));
    render(<SignInView onSignedIn={signedIn} onRegister={() => {}} onForgot={() => {}} />, stage.container);
    await submit();
    await flush();
    expect(signedIn).toHaveBeenCalledWith(expect.objectContaining({ email: 'x@y' }));
    expect(text()).not.toContain('Reset-Code einlösen');
    expect(button('Anmelden').disabled).toBe(true);
    await submit(); // a second Enter while the check runs sends nothing
    expect(sent).toHaveLength(1);
    checked();
    await flush();
    expect(button('Anmelden').disabled).toBe(false);
  });
});

describe('registration view', () => {
  it('checks before sending, then sends and reports the normalised address', async () => {
    const { sent } = script_fetch(() => ({ status: 201, body: { ok: true } }));
    const done = vi.fn();
    render(<RegisterView onDone={done} onBack={() => {}} />, stage.container);
    type('#kv-reg-email', '  Neu@Example.ORG ');
    type('#kv-reg-pw', 'abcde');
    type('#kv-reg-pw2', 'vwxyz');
    await submit();
    await flush();
    expect($('[role="alert"]').textContent).toContain('Die beiden Passwörter stimmen nicht überein.');
    type('#kv-reg-pw', '0123456789');
    type('#kv-reg-pw2', '0123456789');
    await submit();
    await flush();
    expect($('[role="alert"]').textContent).toContain('Bitte den Nutzungsbedingungen zustimmen.');
    expect(sent).toHaveLength(0);
    const box = $<HTMLInputElement>('input[type="checkbox"]');
    box.checked = true;
    box.dispatchEvent(new Event('change', { bubbles: true }));
    await submit();
    await flush();
    expect(sent.map((r) => [r.url, bodyOf(r)])).toEqual([[`${TEST_BASE}register`, { email: 'neu@example.org', password: '0123456789' }]]);
    expect(done).toHaveBeenCalledWith('neu@example.org');
  });

  it('a 200 with ok false and no code shows the fallback with the status', async () => {
    script_fetch(() => ({ status: 200, body: { ok: false } }));
    render(<RegisterView onDone={() => {}} onBack={() => {}} />, stage.container);
    type('#kv-reg-pw', '0123456789');
    type('#kv-reg-pw2', '0123456789');
    const box = $<HTMLInputElement>('input[type="checkbox"]');
    box.checked = true;
    box.dispatchEvent(new Event('change', { bubbles: true }));
    await submit();
    await flush();
    expect($('[role="alert"]').textContent).toContain('Anlegen fehlgeschlagen (HTTP 200).');
  });
});

describe('forgot-password view', () => {
  it.each([
    [404, 'Mail unterwegs'],
    [429, 'Mail unterwegs'],
    [503, 'Serverfehler (HTTP 503).'],
  ])('status %i', async (status, expected) => {
    script_fetch(() => ({ status, body: { ok: false, error: 'not_found' } }));
    render(<ForgotView onBack={() => {}} onReset={() => {}} />, stage.container);
    type('#kv-fp-email', 'Wer@Example.org');
    await submit();
    await flush();
    expect(text()).toContain(expected);
    if (status < 500) expect(text()).toContain('Wenn ein Konto für Wer@Example.org existiert');
  });
});

describe('password-reset view', () => {
  it('takes the token from a pasted address, shows the done state and returns after 1200 ms', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { sent } = script_fetch(() => ({ status: 201, body: { ok: true } }));
    const done = vi.fn();
    render(<ResetView initialToken="prefilled" onBack={() => {}} onDone={done} />, stage.container);
    expect($<HTMLInputElement>('#kv-rp-token').value).toBe('prefilled');
    type('#kv-rp-token', ' https://svc.test/portal/reset-password?lang=de&token=Tok_1-x#top ');
    type('#kv-rp-pw', '0123456789');
    type('#kv-rp-pw2', '0123456789');
    await submit();
    await vi.advanceTimersByTimeAsync(0);
    expect(bodyOf(sent[0])).toEqual({ token: 'Tok_1-x', password: '0123456789' });
    expect(text()).toContain('Passwort gesetzt');
    expect($('[role="status"]').textContent).toContain('Reset erfolgreich.');
    await vi.advanceTimersByTimeAsync(1199);
    expect(done).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it.each([
    [{ status: 400, body: { ok: false, error: 'token_expired' } }, 'Reset-Code ist abgelaufen. Bitte neuen anfordern.'],
    [new Error('offline'), 'Netzwerkfehler.'],
  ])('failure %#', async (reply, message) => {
    script_fetch(() => reply as Reply);
    render(<ResetView onBack={() => {}} onDone={() => {}} />, stage.container);
    type('#kv-rp-token', 'abc');
    type('#kv-rp-pw', '0123456789');
    type('#kv-rp-pw2', '0123456789');
    await submit();
    await flush();
    expect($('[role="alert"]').textContent).toContain(message);
    expect($<HTMLInputElement>('#kv-rp-token').value).toBe('abc');
  });
});

describe('app root', () => {
  function signedInHost(): FakeHost {
    const fake = install_fake_host();
    fake.settings.set('kv_access_token', 'A1');
    fake.settings.set('kv_refresh_token', 'R1');
    fake.handlers.notify_permission = () => false;
    fake.handlers.notify_request = () => 'denied';
    fake.handlers.update_query = () => null;
    fake.handlers.pending_deep_link = () => null;
    return fake;
  }

  it('restores the session into the navigation, finishes the tour and signs out', async () => {
    const fake = signedInHost();
    script_fetch((req) => {
      if (req.url.endsWith('/me')) return { status: 200, body: { ok: true, customer: { email: 'demo@kivora.example' } } };
      if (req.url.endsWith('/accounts')) return { status: 200, body: { ok: true, items: [{ id: 1 }] } };
      return { status: 200, body: {} };
    });
    render(<App deps={default_root_deps()} />, stage.container);
    await flush();
    const tabs = [...stage.container.querySelectorAll('[role="tablist"] [role="tab"]')];
    expect(tabs.map((t) => t.textContent)).toEqual(NAV_ITEMS.map((i) => i.label));
    expect(tabs.map((t) => t.textContent)).toContain('Postfächer');
    expect(tabs[0].getAttribute('aria-selected')).toBe('true');
    expect($('[role="tablist"]').getAttribute('aria-label')).toBe('Hauptnavigation');
    expect(text()).toContain('demo@kivora.example');

    // The tour has no way out but its two buttons; both write the flag.
    expect($('.kv-modal').textContent).toContain('Willkommen bei Kivora');
    for (let i = 0; i < 4; i++) button('Weiter →').click(), await flush();
    expect(text()).toContain('Auto-Quarantäne + Desktop-Benachrichtigungen');
    expect(stage.container.querySelectorAll('.kv-modal-dot.is-active')).toHaveLength(1);
    button("Los geht's").click();
    await flush();
    expect(fake.settings.get('kv_tour_seen')).toBe('1');
    expect($('.kv-modal')).toBeNull();

    tabs[3].dispatchEvent(new MouseEvent('click', { bubbles: true }));
    await flush();
    expect($('.kv-title').textContent).toBe('Regeln');

    button('Abmelden').click();
    await flush();
    expect(fake.settings.has('kv_access_token')).toBe(false);
    expect(fake.settings.has('kv_refresh_token')).toBe(false);
    expect($('#kv-email')).not.toBeNull();
    expect($('[role="tablist"]')).toBeNull();
  });

  it('asks for the mailbox list once at start; the next view to need it asks afresh', async () => {
    signedInHost().settings.set('kv_tour_seen', '1');
    const { sent } = script_fetch((req) => {
      if (req.url.endsWith('/me')) return { status: 200, body: { ok: true, customer: { email: 'demo@kivora.example' } } };
      if (req.url.endsWith('/accounts')) return { status: 200, body: { ok: true, items: [{ id: 7, label: 'Privat', status: 'active' }] } };
      if (req.url.includes('/inbox/messages?')) return { status: 200, body: { items: [{ id: 1, from_name: 'Anna', subject: 'Hallo' }], total: 1 } };
      return { status: 200, body: { ok: true, items: [] } };
    });
    const accounts = () => sent.filter((r) => r.url === `${TEST_BASE}accounts`).length;
    render(<App deps={default_root_deps()} />, stage.container);
    for (let i = 0; i < 50 && !$('.kv-msg[data-message-id]'); i++) await flush();
    expect($('.kv-msg[data-message-id]').textContent).toContain('Anna');
    expect(sent.find((r) => r.url.includes('/inbox/messages?'))?.url).toContain('account_id=7');
    expect(accounts()).toBe(1);

    stage.container.querySelectorAll<HTMLElement>('[role="tab"]')[1].dispatchEvent(new MouseEvent('click', { bubbles: true }));
    await flush();
    expect($('.kv-title').textContent).toBe('Newsletter');
    expect(accounts()).toBe(2);
  });

  it('a reset link from the host opens the reset view prefilled', async () => {
    const fake = signedInHost();
    fake.settings.delete('kv_access_token');
    script_fetch(() => ({ status: 500, body: {} }));
    render(<App deps={default_root_deps()} />, stage.container);
    await flush();
    fake.emit('deep-link-url', 'kivora://reset?token=from-link');
    await flush();
    expect($<HTMLInputElement>('#kv-rp-token').value).toBe('from-link');
  });
});
