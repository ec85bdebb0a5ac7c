// The keyboard-only road through the main task: sign in, open a dangerous mail, quarantine it, find
// it in the action history and undo it — with page.keyboard alone, never a click. Every control the
// focus lands on must show a focus ring, and Tab must move forward through the page.
//
// The confirmation before an undo is the system's own question (a native dialog, answered with
// Enter in the program); Chromium under test cannot take keys there, so the test answers it.
import assert from 'node:assert/strict';
import { ROWS, sign_in } from './demo-session.mjs';

export const needs = ['devservice'];

const DEMO = { email: 'demo@kivora.example', password: 'Kivora-Demo-2026' };

/** The focused element as the test sees it: what it is, its name, its focus ring, where it sits. */
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return { none: true };
    const shows = (cs) => (cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0) || cs.boxShadow !== 'none';
    // A card-wide open button draws its ring on the card it covers (its ::after).
    const ring = shows(getComputedStyle(el)) || shows(getComputedStyle(el, '::after'));
    const all = [...document.querySelectorAll('*')];
    return {
      none: false,
      tag: el.tagName.toLowerCase(),
      role: el.getAttribute('role') ?? '',
      id: el.id,
      text: (el.getAttribute('aria-label') || el.textContent || '').trim(),
      ring,
      order: all.indexOf(el),
      nav: !!el.closest('.kv-topbar'),
      row: el.closest('[data-message-id]')?.getAttribute('data-message-id') ?? null,
      dangerous: !!el.closest('[data-message-id]')?.querySelector('.kv-badge-dangerous'),
    };
  });
}

/** Every key of the walk, printed at its end as the road taken ("Tab ×3 (→ name)", …). */
let keys = [];
async function press(page, key) {
  await page.keyboard.press(key);
  const last = keys[keys.length - 1];
  if (last?.key === key && last.count) last.count++;
  else keys.push({ key, count: 1 });
}
async function type(page, text) {
  await page.keyboard.type(text);
  keys.push({ key: `type "${text}"` });
}
const road = () => keys.map((k) => `${k.count > 1 ? `${k.key} ×${k.count}` : k.key}${k.to ? ` (→ ${k.to})` : ''}`).join(', ');

/**
 * Presses `key` until `want(focused)` holds (at most `limit` times). Each step must show a focus
 * ring; Tab must land later in the page and Shift+Tab earlier than the step before; `path` records
 * the names passed.
 */
async function press_until(page, key, want, { limit = 40, path = [] } = {}) {
  let before = await focused(page);
  for (let i = 0; i < limit; i++) {
    await press(page, key);
    const now = await focused(page);
    assert.equal(now.none, false, `${key} left the focus nowhere after ${path.join(' → ')}`);
    assert.ok(now.ring, `no focus ring on ${now.tag} "${now.text}"`);
    if (key === 'Tab' && !before.none) assert.ok(now.order > before.order, `Tab went back from "${before.text}" to "${now.text}"`);
    if (key === 'Shift+Tab' && !before.none) assert.ok(now.order < before.order, `Shift+Tab went on from "${before.text}" to "${now.text}"`);
    path.push(now.text);
    if (want(now)) {
      keys[keys.length - 1].to = now.text || `#${now.id}`;
      return now;
    }
    before = now;
  }
  assert.fail(`${key} × ${limit} did not reach the target; passed ${path.join(' → ')}`);
}

/** The confirmation that comes next is answered with OK; resolves to its text. */
function accept_next_dialog(page) {
  return new Promise((resolve) => page.once('dialog', (d) => void d.accept().then(() => resolve(d.message()))));
}

/**
 * Reaches "Aktionen" in the top bar from the view below it: Shift+Tab up to the navigation, then
 * arrows in the tab list, or "Mehr" and its menu where the entry lives there.
 */
async function keyboard_to_actions(page, via) {
  const tab = await press_until(page, 'Shift+Tab', (f) => f.nav && f.role === 'tab', { limit: 80 });
  assert.equal(tab.text, 'Inbox', 'the selected tab is the tab list’s stop in the Tab order');
  if (via === 'tabs') {
    await press_until(page, 'ArrowRight', (f) => f.role === 'tab' && f.text === 'Aktionen', { limit: 8 });
  } else {
    await press_until(page, 'Tab', (f) => f.text === 'Mehr ▾', { limit: 2 });
    await press(page, 'Enter');
    await page.waitForSelector('[role="menu"]');
    const first = await focused(page);
    assert.equal(first.role, 'menuitem', 'the opened menu has the focus');
    assert.ok(first.ring, `no focus ring on the menu entry "${first.text}"`);
    await press_until(page, 'ArrowDown', (f) => f.role === 'menuitem' && f.text === 'Aktionen', { limit: 8 });
  }
  await press(page, 'Enter');
  await page.waitForSelector('[data-action-id]');
}

async function walk(t, { width, via }) {
  const { page, context } = t;
  keys = [];
  await page.setViewportSize({ width, height: 900 });
  await context.addInitScript(() => localStorage.setItem('kv_tour_seen', '1'));
  await page.goto(`${t.devservice.url}/`);
  await page.waitForSelector('#kv-email');

  // Sign-in: the address field has the focus; Tab leads to the password; Enter signs in.
  const start = await focused(page);
  assert.equal(start.id, 'kv-email', 'the sign-in view opens with the address field focused');
  assert.ok(start.ring, 'no focus ring on the address field');
  await type(page, DEMO.email);
  await press_until(page, 'Tab', (f) => f.id === 'kv-pw', { limit: 3 });
  await type(page, DEMO.password);
  await press(page, 'Enter');
  await page.waitForSelector(ROWS);

  // Inbox: ↓ goes from row to row; Enter opens the first dangerous mail.
  const row = await press_until(page, 'ArrowDown', (f) => f.dangerous, { limit: 25 });
  await press(page, 'Enter');
  await page.waitForSelector('.kv-verdict-card');

  // Detail: the view's heading has the focus (a screen reader says where the user is); Tab goes
  // forward through the controls to "🛡 In Quarantäne"; Enter moves the mail away.
  await page.waitForFunction(() => document.activeElement?.textContent === 'Nachricht');
  const path = [];
  await press_until(page, 'Tab', (f) => f.text === '🛡 In Quarantäne', { path });
  await press(page, 'Enter');
  await page.waitForSelector(ROWS);
  assert.equal(await page.locator(`${ROWS}[data-message-id="${row.row}"]`).count(), 0, 'the mail left the inbox');

  // Top bar to "Aktionen", then Tab to the newest entry's undo; Enter and the confirmation undo it.
  await keyboard_to_actions(page, via);
  const entry = page.locator('[data-action-id]').first();
  const action_id = await entry.getAttribute('data-action-id');
  await press_until(page, 'Tab', (f) => f.text === '↶ Rückgängig');
  assert.equal(
    await page.evaluate(() => document.activeElement.closest('[data-action-id]')?.getAttribute('data-action-id')),
    action_id,
    'the first undo reached is the newest entry’s',
  );
  const question = accept_next_dialog(page);
  await press(page, 'Enter');
  assert.match(await question, new RegExp(`^Aktion #${action_id} rückgängig machen\\?`));
  await page.locator('[role="status"]', { hasText: `Aktion #${action_id} rückgängig gemacht.` }).waitFor();
  console.log(`     ${road()}`);
  assert.deepEqual(t.pageErrors, []);
}

export const tests = [
  ...[
    { width: 1280, via: 'tabs' },
    { width: 720, via: 'menu' },
  ].map((c) => ({
    name: `sign-in → inbox → detail → quarantine → "Aktionen" (${c.via === 'tabs' ? 'arrow keys in the tab list' : '"Mehr" menu'}, ${c.width} px) → undo, keyboard only`,
    run: (t) => walk(t, c),
  })),
  {
    name: 'a button pressed with Enter has the focus again once its call has ended',
    async run(t) {
      const { page } = t;
      await sign_in(t);
      await page.locator(ROWS).first().locator('.kv-msg-open').click();
      await page.waitForSelector('.kv-verdict-card');
      keys = [];
      await press_until(page, 'Tab', (f) => f.text === '↻ Erneut scannen');
      await page.keyboard.press('Enter');
      await page.locator('[role="status"]', { hasText: 'Neu gescannt.' }).waitFor();
      await page.waitForFunction(() => document.activeElement?.textContent === '↻ Erneut scannen');
    },
  },
];
