// Shared steps of the browser tests that run against devservice with its demo data.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fake_host_script } from './shell-fake-host.mjs';

export const ROWS = '.kv-msg[data-message-id]';
/** The navigation's labels in their order, read from the client's own table (`NAV_ITEMS`). */
export const NAV_LABELS = [
  ...readFileSync(new URL('../../client/shell/routes.ts', import.meta.url), 'utf8')
    .split('export const NAV_ITEMS')[1]
    .split('];')[0]
    .matchAll(/label: '([^']+)'/gu),
].map((m) => m[1]);
/** The top bar's navigation: shown once a signed-in customer reaches the main views. */
export const NAV = '.kv-topbar [role="tab"]';
export const DEMO_EMAIL = 'demo@kivora.example';
export const PASSWORD = 'Kivora-Demo-2026';

/** Calls the service past the client; the body is the parsed JSON, else the reply's text. */
export async function service(t, method, path, { token, body } = {}) {
  const headers = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const res = await fetch(`${t.devservice.base}${path}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  try {
    return { status: res.status, body: JSON.parse(text) };
  } catch {
    return { status: res.status, body: text };
  }
}

/** An access token of a demo customer, signed in past the client as another device would. */
export async function service_token(t, email = DEMO_EMAIL) {
  const r = await service(t, 'POST', 'mobile/login', { body: { email, password: PASSWORD, platform: 'web', device_name: 'e2e' } });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body.access_token;
}

/** Injects a fault for the next matching calls (devservice test mode: status, body, delay, drop). */
export async function fault(t, spec) {
  const res = await fetch(`${t.devservice.url}/dev/faults`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(spec),
  });
  assert.equal(res.status, 200, await res.text());
}

/** Clears every injected fault: a dropped connection lasts until then, whatever Chromium resends. */
export async function clear_faults(t) {
  const res = await fetch(`${t.devservice.url}/dev/faults`, { method: 'DELETE', headers: { 'Content-Type': 'application/json' } });
  assert.equal(res.status, 200, await res.text());
}

/**
 * Opens the sign-in view with a demo customer's address (the one with mail unless `email`) and the
 * demo password typed in (the tour marked seen unless `tour`).
 */
export async function fill_sign_in(t, { tour = false, email = DEMO_EMAIL } = {}) {
  const { page, context } = t;
  if (!tour) await context.addInitScript(() => localStorage.setItem('kv_tour_seen', '1'));
  await page.goto(`${t.devservice.url}/`);
  await page.fill('#kv-email', email);
  await page.fill('#kv-pw', PASSWORD);
}

/**
 * Signs a demo customer in through the sign-in view (the one with mail unless `email`) and waits
 * for `ready`: the inbox rows unless given (NAV for a customer whose inbox may be empty).
 */
export async function sign_in(t, { tour = false, email, ready = ROWS } = {}) {
  await fill_sign_in(t, { tour, email });
  await t.page.click('button[type=submit]');
  if (tour) await t.page.getByRole('button', { name: 'Überspringen' }).click();
  await t.page.waitForSelector(ready);
}

/** The desktop host's bridge, played by the page itself against devservice; its settings survive a reload. */
export async function with_host(t, opts = {}) {
  await t.context.addInitScript(fake_host_script, { serviceBaseUrl: t.devservice.base, portalBaseUrl: t.devservice.url, ...opts });
}

/**
 * Opens a view from the top bar: its tab, or its entry in the "Mehr" menu when the window is
 * narrow; then waits for `ready` where given.
 */
export async function open_nav(page, name, ready) {
  // The navigation shows only once the session check has ended (after a reload, say).
  await page.locator(NAV).first().waitFor();
  // Only the top bar's tabs: a mailbox tab may carry a view's name too ("Altes Konto").
  const tab = page.locator('.kv-topbar').getByRole('tab', { name });
  if (await tab.count()) await tab.click();
  else {
    await page.locator('.kv-nav-more').click();
    await page.getByRole('menuitem', { name }).click();
  }
  if (ready) await page.waitForSelector(ready);
}

/** Answers the next confirmation dialog and gives its text. */
export function answer_dialog(page, accept = true) {
  return new Promise((resolve) => {
    page.once('dialog', async (d) => {
      const text = d.message();
      if (accept) await d.accept();
      else await d.dismiss();
      resolve(text);
    });
  });
}

/** The text of a live region (an alert or a status line) once its content is in: it follows the region by a frame. */
export const live_text = async (page, sel = '[role="alert"]') => {
  const region = page.locator(sel).first();
  await region.locator(':scope > div').waitFor();
  return region.textContent();
};
export const alert_text = (page) => live_text(page);
export const count_text = (page) => page.locator('.kv-count').textContent();

/** Waits until the theme's colour transitions have ended (after a scheme change), endless spinners aside. */
export async function colours_settled(page) {
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
  );
}

/** Screenshots `{name}-light.png` and `{name}-dark.png` once each scheme's colours have settled; ends in light. */
export async function shoot_schemes(t, name, { fullPage = false } = {}) {
  const { page } = t;
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await colours_settled(page);
    await page.screenshot({ path: t.out(`${name}-${scheme}.png`), fullPage });
  }
  await page.emulateMedia({ colorScheme: 'light' });
}
