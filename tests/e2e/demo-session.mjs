// Shared steps of the browser tests that run against devservice with its demo data.
import assert from 'node:assert/strict';

export const ROWS = '.kv-msg[data-message-id]';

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
  const res = await fetch(`${t.devservice.url}/dev/faults`, { method: 'DELETE' });
  assert.equal(res.status, 200, await res.text());
}

/**
 * Opens the sign-in view with a demo customer's address (the one with mail unless `email`) and the
 * demo password typed in (the tour marked seen unless `tour`).
 */
export async function fill_sign_in(t, { tour = false, email = 'demo@kivora.example' } = {}) {
  const { page, context } = t;
  if (!tour) await context.addInitScript(() => localStorage.setItem('kv_tour_seen', '1'));
  await page.goto(`${t.devservice.url}/`);
  await page.fill('#kv-email', email);
  await page.fill('#kv-pw', 'Kivora-Demo-2026');
}

/** Signs the demo customer in through the sign-in view and waits for the inbox rows. */
export async function sign_in(t, { tour = false } = {}) {
  await fill_sign_in(t, { tour });
  await t.page.click('button[type=submit]');
  if (tour) await t.page.getByRole('button', { name: 'Überspringen' }).click();
  await t.page.waitForSelector(ROWS);
}

/** Opens a view from the top bar: its tab, or its entry in the "Mehr" menu when the window is narrow. */
export async function open_nav(page, name) {
  // The navigation shows only once the session check has ended (after a reload, say).
  await page.locator('.kv-topbar [role="tab"]').first().waitFor();
  const tab = page.getByRole('tab', { name });
  if (await tab.count()) {
    await tab.click();
    return;
  }
  await page.locator('.kv-nav-more').click();
  await page.getByRole('menuitem', { name }).click();
}

/** Waits until the theme's colour transitions have ended (after a scheme change), endless spinners aside. */
export async function colours_settled(page) {
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
  );
}
