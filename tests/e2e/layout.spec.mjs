// Layout in the real window sizes (720 px is the window's minimum): measured bounding boxes
// instead of screenshots, so the faults stay fixed without anyone looking at pictures. Also
// writes screenshots of the top bar, the inbox and the detail at 720, 900 and 1100 px.
import assert from 'node:assert/strict';
import { fault, fill_sign_in, NAV_LABELS, ROWS, sign_in } from './demo-session.mjs';

export const needs = ['devservice'];

const WIDTHS = [720, 900, 1100];

/** Boxes of the top bar's parts, and whether the page scrolls sideways. */
function topbar_boxes(page) {
  return page.evaluate(() => {
    const box = (el) => (el ? el.getBoundingClientRect().toJSON() : null);
    const bar = document.querySelector('.kv-topbar');
    return {
      width: window.innerWidth,
      sideways: document.documentElement.scrollWidth > window.innerWidth || document.querySelector('.kv-shell').scrollWidth > window.innerWidth,
      bar: box(bar),
      logo: box(bar.querySelector('.kv-mark')),
      signout: box([...bar.querySelectorAll('button')].find((b) => b.textContent === 'Abmelden')),
      nav: box(bar.querySelector('.kv-nav-shown')),
      tabs: [...bar.querySelectorAll('[role="tab"]')].map((b) => ({ text: b.textContent, ...b.getBoundingClientRect().toJSON() })),
      more: box(bar.querySelector('.kv-nav-more')),
    };
  });
}

export const tests = [
  {
    name: 'top bar at 720, 900 and 1100 px: nothing cut, "Abmelden" inside the window, the logo inside the bar, every entry reachable',
    async run(t) {
      const { page } = t;
      await page.setViewportSize({ width: 1100, height: 800 });
      await sign_in(t);
      for (const width of WIDTHS) {
        await page.setViewportSize({ width, height: 800 });
        await page.waitForTimeout(150);
        const b = await topbar_boxes(page);
        const at = `at ${width} px`;
        assert.equal(b.sideways, false, `${at}: the page scrolls sideways`);
        assert.ok(b.signout.left >= 0 && b.signout.right <= width, `${at}: "Abmelden" cut off ${JSON.stringify(b.signout)}`);
        assert.ok(b.logo.top >= b.bar.top && b.logo.bottom <= b.bar.bottom - 1, `${at}: logo ${JSON.stringify(b.logo)} leaves the bar ${JSON.stringify(b.bar)}`);
        assert.ok(b.nav.right <= b.signout.left, `${at}: navigation runs into "Abmelden"`);
        for (const tab of b.tabs) assert.ok(tab.right <= b.nav.right + 0.5, `${at}: tab ${tab.text} is cut`);
        if (b.more) assert.ok(b.more.right <= b.nav.right + 0.5, `${at}: "Mehr" is cut`);

        // Every entry is either a tab or in the "Mehr" menu, and each one can be reached.
        let inMenu = [];
        if (b.more) {
          await page.locator('.kv-nav-more').click();
          await page.locator('.kv-menu').waitFor();
          inMenu = await page.$$eval('.kv-menu [role="menuitem"]', (els) => els.map((e) => e.textContent));
          await page.keyboard.press('Escape');
          await page.locator('.kv-menu').waitFor({ state: 'detached' });
          assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('kv-nav-more')), true, `${at}: Escape leaves the focus on "Mehr"`);
        }
        assert.deepEqual([...b.tabs.map((x) => x.text), ...inMenu], NAV_LABELS, at);
        await page.screenshot({ path: t.out(`layout-topbar-${width}.png`), clip: { x: 0, y: 0, width, height: 60 } });
      }
      // At the narrowest window the last entries are in the menu and work from there.
      await page.setViewportSize({ width: 720, height: 800 });
      await page.waitForTimeout(150);
      await page.locator('.kv-nav-more').click();
      await page.getByRole('menuitem', { name: 'Konto' }).click();
      await page.waitForFunction(() => document.querySelector('.kv-nav-more')?.classList.contains('is-active'));
      assert.equal(await page.locator('h1.kv-title').textContent(), 'Konto');
    },
  },
  {
    name: 'inbox rows are even, the page head lines up, and revealed rows are marked',
    async run(t) {
      const { page } = t;
      await page.setViewportSize({ width: 1100, height: 1600 });
      await sign_in(t);
      for (const width of WIDTHS) {
        await page.setViewportSize({ width, height: 1600 });
        await page.waitForTimeout(150);
        const r = await page.evaluate((sel) => {
          const mid = (el) => {
            const b = el.getBoundingClientRect();
            return b.top + b.height / 2;
          };
          const rows = [...document.querySelectorAll(sel)];
          return {
            heights: [...new Set(rows.map((row) => Math.round(row.getBoundingClientRect().height)))],
            withButton: rows.some((row) => row.querySelector('.kv-msg-safe')),
            chips: [...document.querySelectorAll('.kv-page-head .kv-toggle-chip')].map(mid),
            pull: mid([...document.querySelectorAll('.kv-page-head button')].find((b) => b.textContent.includes('Jetzt abholen'))),
          };
        }, ROWS);
        assert.ok(r.withButton, 'the demo page has a row with "✓ Als sicher"');
        assert.equal(r.heights.length, 1, `at ${width} px rows differ in height: ${r.heights}`);
        for (const c of r.chips) assert.ok(Math.abs(c - r.pull) <= 0.5, `at ${width} px a chip sits ${c - r.pull} px off the pull button`);
        await page.screenshot({ path: t.out(`layout-inbox-${width}.png`), clip: { x: 0, y: 0, width, height: 800 } });
      }
      const quarantined = await page.locator('.kv-toggle-chip', { hasText: 'Quar.' }).textContent();
      await page.locator('.kv-toggle-chip', { hasText: 'Quar.' }).click();
      await page.locator('.kv-toggle-chip', { hasText: 'Blockiert' }).click();
      await page.waitForSelector('.kv-msg--revealed');
      const marked = await page.$$eval(`${ROWS}.kv-msg--revealed`, (els) => els.map((e) => e.querySelector('.kv-msg-from').textContent));
      const n = Number(/\((\d+)\)/.exec(quarantined)[1]);
      assert.equal(marked.filter((x) => x.includes('Quarantäne')).length, n);
      assert.ok(marked.some((x) => x.includes('blockiert')), marked.join(' | '));
    },
  },
  {
    name: 'detail action bar: "Endgültig löschen" stays beside "In Quarantäne" at the right at every width',
    async run(t) {
      const { page } = t;
      await sign_in(t);
      await page.locator(`${ROWS}:has(.kv-badge-dangerous)`).first().click();
      await page.waitForSelector('.kv-action-bar');
      for (const width of [...WIDTHS, 1280]) {
        await page.setViewportSize({ width, height: 900 });
        await page.waitForTimeout(150);
        const r = await page.evaluate(() => {
          const bar = document.querySelector('.kv-action-bar');
          const find = (text) => [...bar.querySelectorAll('button')].find((b) => b.textContent.includes(text)).getBoundingClientRect();
          const q = find('In Quarantäne');
          const p = find('Endgültig löschen');
          const inner = bar.getBoundingClientRect().right - parseFloat(getComputedStyle(bar).paddingRight);
          return { q: q.toJSON(), p: p.toJSON(), inner };
        });
        const at = `at ${width} px`;
        assert.equal(Math.round(r.p.top), Math.round(r.q.top), `${at}: the purge button wrapped away from quarantine`);
        assert.ok(r.p.left > r.q.right, `${at}: purge is not right of quarantine`);
        assert.ok(Math.abs(r.p.right - r.inner) <= 1, `${at}: the pair is not at the right end`);
        await page.locator('.kv-action-bar').scrollIntoViewIfNeeded();
        await page.screenshot({ path: t.out(`layout-detail-${width}.png`) });
      }
    },
  },
  {
    name: 'the sign-in card stays busy until the mailbox check after sign-in has ended',
    async run(t) {
      const { page } = t;
      await fill_sign_in(t);
      await fault(t, { path: 'accounts', method: 'GET', count: 1, delay_ms: 1200 });
      await page.click('button[type=submit]');
      await page.waitForFunction(() => document.querySelector('button[type=submit]')?.textContent.includes('Anmelden …'));
      await page.waitForTimeout(700); // sign-in answered long ago; the mailbox check still runs
      assert.equal(await page.locator('button[type=submit]').isDisabled(), true);
      assert.match(await page.locator('button[type=submit]').textContent(), /Anmelden …/);
      await page.waitForSelector(ROWS);
    },
  },
];
