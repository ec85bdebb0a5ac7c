// The shell's flows against devservice in browser mode: session start, sign-in, registration with
// its verification link, password reset and the welcome tour. Link hand-over is a host-only path:
// there a fake bridge plays the host. The alarm bell is the host's own and is tested there.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { DEMO_EMAIL, live_text, PASSWORD, with_host } from './demo-session.mjs';
import { fake_host_script } from './shell-fake-host.mjs';

export const needs = ['devservice'];

const DEMO = { email: DEMO_EMAIL, password: PASSWORD };

async function sign_in(page, email = DEMO.email, password = DEMO.password) {
  await page.waitForSelector('#kv-email');
  await page.fill('#kv-email', email);
  await page.fill('#kv-pw', password);
  await page.press('#kv-pw', 'Enter');
}

const signed_in = (page) => page.waitForSelector('.kv-topbar-signout');

/** The newest kivora:// link of the given action in devservice's outbox. */
async function outbox_link(t, action) {
  const deadline = Date.now() + 10000;
  const re = new RegExp(`kivora://${action}\\?token=[A-Za-z0-9_%.~-]+`, 'g');
  for (;;) {
    const text = await (await fetch(`${t.devservice.url}/dev/outbox`)).text();
    const links = text.match(re);
    if (links?.length) return links[links.length - 1];
    if (Date.now() > deadline) throw new Error(`no ${action} link in the outbox:\n${text.slice(0, 2000)}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

const ls = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);

export const tests = [
  // As inside the host: the page and the service on different origins, so every authenticated
  // call is a cross-origin one; the burst up to the filled inbox goes to
  // test-results/e2e/start-burst.txt.
  {
    name: 'a start with a stored session asks for the mailbox list once and sends its token on every call',
    async run(t) {
      const service = await t.start_devservice(['--cors-origin', t.appUrl]);
      const login = await fetch(`${service.base}mobile/login`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ ...DEMO, platform: 'linux', device_name: 'e2e' }),
      }).then((r) => r.json());
      await t.context.addInitScript(fake_host_script, {
        serviceBaseUrl: service.base,
        portalBaseUrl: service.url,
        settings: { kv_access_token: login.access_token, kv_refresh_token: login.refresh_token, kv_tour_seen: '1' },
      });

      // Chromium reports preflights only to the protocol, not to the page's request events; the
      // client itself never sends OPTIONS.
      const burst = [];
      const cdp = await t.context.newCDPSession(t.page);
      await cdp.send('Network.enable');
      cdp.on('Network.requestWillBeSent', (e) => {
        if (!e.request.url.startsWith(service.base)) return;
        const h = Object.fromEntries(Object.entries(e.request.headers).map(([k, v]) => [k.toLowerCase(), v]));
        burst.push({ method: e.request.method, path: e.request.url.slice(service.base.length), preflight: e.request.method === 'OPTIONS', auth: 'authorization' in h });
      });

      await t.page.goto(`${t.appUrl}/index.html`);
      await t.page.waitForSelector('.kv-msg[data-message-id]');
      const seen = [...burst];
      writeFileSync(t.out('start-burst.txt'), seen.map((r) => `${r.preflight ? 'OPTIONS (preflight)' : r.method} ${r.path}`).join('\n') + '\n');

      const calls = seen.filter((r) => !r.preflight);
      assert.equal(calls.filter((r) => r.method === 'GET' && r.path === 'accounts').length, 1, JSON.stringify(seen));
      assert.deepEqual(calls.filter((r) => !r.auth), [], 'every call of a signed-in start carries the token');
      // The check of the session and the mailbox list go out together; the inbox's page and rules
      // follow the mailbox list.
      const order = calls.map((r) => r.path.replace(/\?.*/, ''));
      assert.ok(order.indexOf('me') >= 0 && order.indexOf('me') < order.indexOf('inbox/messages'), order.join(' '));
      assert.ok(order.indexOf('accounts') < order.indexOf('inbox/messages'), order.join(' '));
    },
  },
  {
    name: 'a signed-in session is restored at the next start without a password',
    async run(t) {
      await t.page.goto(`${t.devservice.url}/`);
      await sign_in(t.page);
      await signed_in(t.page);
      assert.ok(await ls(t.page, 'kv_access_token'));
      await t.page.reload();
      await signed_in(t.page);
      assert.equal(await t.page.locator('#kv-email').count(), 0);
      assert.equal(await t.page.locator('.kv-nav-item.is-active').innerText(), 'Inbox');
      assert.equal(await t.page.locator('.kv-topbar-who').textContent().then((s) => s.includes(DEMO.email)), true);
    },
  },
  {
    name: 'a stored token the service rejects ends on sign-in with both keys gone',
    async run(t) {
      await t.page.goto(`${t.devservice.url}/`);
      await t.page.evaluate(() => {
        localStorage.setItem('kv_access_token', 'not-a-token');
        localStorage.setItem('kv_refresh_token', 'not-a-token-either');
      });
      await t.page.reload();
      await t.page.waitForSelector('#kv-email');
      assert.equal(await ls(t.page, 'kv_access_token'), null);
      assert.equal(await ls(t.page, 'kv_refresh_token'), null);
    },
  },
  {
    name: 'a wrong password shows its text and the button stays usable',
    async run(t) {
      await t.page.goto(`${t.devservice.url}/`);
      await sign_in(t.page, DEMO.email, 'falsches-passwort');
      assert.equal((await live_text(t.page)).replace('⚠', '').trim(), 'E-Mail oder Passwort falsch.');
      assert.equal(await t.page.isEnabled('button[type="submit"]'), true);
      await t.page.fill('#kv-pw', DEMO.password);
      await t.page.press('#kv-pw', 'Enter');
      await signed_in(t.page);
    },
  },
  {
    name: 'registration, then the verification link from the outbox signs the new user in',
    async run(t) {
      await with_host(t, { settings: {} });
      await t.page.goto(`${t.devservice.url}/`);
      await t.page.click('text=Jetzt kostenlos anlegen');
      const address = `neu-${Date.now()}@example.org`;
      await t.page.fill('#kv-reg-email', `  ${address.toUpperCase()} `);
      await t.page.fill('#kv-reg-pw', 'Ein-gutes-Passwort-1');
      await t.page.fill('#kv-reg-pw2', 'Ein-gutes-Passwort-1');
      await t.page.check('input[type="checkbox"]');
      await t.page.press('#kv-reg-pw2', 'Enter');
      await t.page.waitForSelector('text=Prüfe dein Postfach');
      assert.ok((await t.page.locator('.kv-login-card').innerText()).includes(address));

      const link = await outbox_link(t, 'verify');
      // Signed out, a confirmation link asks first, and names the account it signed in to.
      const dialogs = [];
      t.page.on('dialog', (d) => {
        dialogs.push(d.message());
        void d.accept();
      });
      await t.page.evaluate((l) => window.__fakeHost.emit('deep-link-url', l), link);
      await signed_in(t.page);
      assert.deepEqual(dialogs, ['Diesen Bestätigungslink öffnen und dich anmelden?', `Du bist jetzt als ${address} angemeldet.`]);
      // A new account has no mailbox yet: the wizard instead of the navigation, and the tour.
      await t.page.waitForSelector('text=Erstes Postfach einrichten');
      assert.equal(await t.page.locator('[role="tablist"]').count(), 0);
      await t.page.waitForSelector('.kv-modal');
      const stored = await t.page.evaluate(() => window.__fakeHost.settings());
      assert.ok(stored.kv_access_token && stored.kv_refresh_token);

      // The same link again: already used.
      await t.page.click('text=Überspringen');
      await t.page.click('text=Abmelden');
      await t.page.evaluate((l) => window.__fakeHost.emit('deep-link-url', l), link);
      await t.page.waitForSelector('text=Verifikation fehlgeschlagen');
      await t.page.waitForSelector('text=Der Bestätigungslink ist ungültig oder wurde bereits benutzt.');
    },
  },
  {
    name: 'forgot password, reset link, new password, back to sign-in after 1.2 s',
    async run(t) {
      await with_host(t, { settings: {} });
      await t.page.goto(`${t.devservice.url}/`);
      await t.page.click('text=Passwort vergessen?');
      await t.page.fill('#kv-fp-email', DEMO.email);
      await t.page.press('#kv-fp-email', 'Enter');
      await t.page.waitForSelector('text=Mail unterwegs');

      const link = await outbox_link(t, 'reset');
      const token = new URLSearchParams(link.split('?')[1]).get('token');
      await t.page.evaluate((l) => window.__fakeHost.emit('deep-link-url', l), link);
      await t.page.waitForSelector('#kv-rp-token');
      assert.equal(await t.page.inputValue('#kv-rp-token'), token);
      await t.page.fill('#kv-rp-pw', 'Neues-Passwort-2027');
      await t.page.fill('#kv-rp-pw2', 'Neues-Passwort-2027');
      await t.page.press('#kv-rp-pw2', 'Enter');
      await t.page.waitForSelector('text=Passwort gesetzt');
      const done = Date.now();
      await t.page.waitForSelector('#kv-email', { timeout: 5000 });
      const waited = Date.now() - done;
      assert.ok(waited >= 1000, `returned after ${waited} ms`);

      await sign_in(t.page, DEMO.email, 'Neues-Passwort-2027');
      await signed_in(t.page);
    },
  },
  {
    name: 'the welcome tour shows until it is finished, then never again',
    async run(t) {
      await t.page.goto(`${t.devservice.url}/`);
      await sign_in(t.page);
      await t.page.waitForSelector('.kv-modal');
      assert.equal(await t.page.getAttribute('.kv-modal-skip', 'title'), 'Tour überspringen');
      // A click beside the card does not close it (Escape does, as "Überspringen": a11y.spec.mjs).
      await t.page.mouse.click(5, 890);
      assert.equal(await t.page.locator('.kv-modal').count(), 1);
      // Not finished: shown again at the next start.
      await t.page.reload();
      await t.page.waitForSelector('.kv-modal');
      for (let i = 0; i < 4; i++) await t.page.click('text=Weiter →');
      await t.page.click('text=← Zurück');
      await t.page.click('text=Weiter →');
      await t.page.click("text=Los geht's");
      await t.page.waitForSelector('.kv-modal', { state: 'detached' });
      assert.equal(await ls(t.page, 'kv_tour_seen'), '1');
      await t.page.reload();
      await signed_in(t.page);
      await t.page.waitForTimeout(500);
      assert.equal(await t.page.locator('.kv-modal').count(), 0);
    },
  },
];
