// The inbox list and the message detail in Chromium against devservice (browser mode: the page is
// served by devservice itself and talks to it as its service).
import assert from 'node:assert/strict';
import { alert_text, answer_dialog, clear_faults, count_text, fault, ROWS, service, shoot_schemes, sign_in } from './demo-session.mjs';

export const needs = ['devservice'];

const row_ids = (page) => page.$$eval(ROWS, (rows) => rows.map((r) => Number(r.dataset.messageId)));

async function open_row(page, selector) {
  const row = page.locator(selector).first();
  const id = Number(await row.getAttribute('data-message-id'));
  await row.click();
  await page.waitForSelector('.kv-verdict-card');
  return id;
}

async function back_to_inbox(page) {
  await page.getByRole('button', { name: '← Zurück' }).click();
  await page.waitForSelector(ROWS);
}

export const tests = [
  {
    name: 'demo road: sign in, pick a mailbox, read why a dangerous mail is dangerous, quarantine it',
    async run(t) {
      const { page } = t;
      await sign_in(t, { tour: true });
      const tabs = page.getByRole('tab');
      const tabTexts = await page.$$eval('.kv-account-tabs [role="tab"]', (els) => els.map((e) => e.textContent));
      assert.deepEqual(tabTexts, ['Privat', 'Arbeit', 'Altes Konto (gelöscht)']);
      await tabs.filter({ hasText: 'Arbeit' }).click();
      await page.waitForFunction(() => document.querySelector('.kv-count')?.textContent?.endsWith(' · Arbeit'));
      await page.waitForSelector(ROWS);
      const stored = await page.evaluate(() => localStorage.getItem('kv_active_account_id'));
      assert.match(stored, /^\d+$/);

      const dangerous = `${ROWS}:has(.kv-badge-dangerous)`;
      const before = await row_ids(page);
      const id = await open_row(page, dangerous);
      await page.getByText('Gefährlich', { exact: true }).waitFor();
      await page.getByText('Warum diese Bewertung?').waitFor();
      assert.ok((await page.locator('.kv-reason-chip').count()) > 0);
      const subtle = await page.locator('.kv-verdict-card .kv-subtle').textContent();
      assert.match(subtle, /^Risikoscore \d+ von 100$/);

      await page.getByRole('button', { name: '🛡 In Quarantäne' }).click();
      await page.waitForSelector(ROWS);
      await page.waitForFunction(() => document.querySelector('.kv-count'));
      const after = await row_ids(page);
      assert.ok(before.includes(id));
      assert.ok(!after.includes(id), 'the quarantined mail is hidden in the freshly loaded inbox');
      assert.match(await count_text(page), /in Quarantäne versteckt/);
      // The inbox was built anew: it stays on the chosen mailbox.
      assert.match(await count_text(page), / · Arbeit$/);
      assert.deepEqual(t.pageErrors, []);
    },
  },
  {
    name: 'mark-as-safe turns every row of that sender to "sicher"',
    async run(t) {
      const { page } = t;
      await sign_in(t);
      const btnRow = page.locator(`${ROWS}:has(.kv-msg-safe)`).first();
      const addr = (await btnRow.locator('.kv-msg-from span[title]').getAttribute('title')).trim().toLowerCase();
      const dialog = answer_dialog(page, true);
      await btnRow.locator('.kv-msg-safe').click();
      assert.match(await dialog, new RegExp(`^${addr.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} als sicher eintragen\\?\\n\\n`));
      await page.locator('[role="status"] > div').waitFor();
      assert.equal(
        await page.locator('[role="status"]').textContent(),
        `✓${addr}: als sicher eingetragen — künftige Mails werden nicht mehr markiert.`,
      );
      const rows = await page.$$eval(ROWS, (els) =>
        els.map((r) => ({
          from: (r.querySelector('.kv-msg-from span[title]')?.getAttribute('title') || '').trim().toLowerCase(),
          safe: !!r.querySelector('.kv-msg-from .kv-badge-clean'),
          button: !!r.querySelector('.kv-msg-safe'),
        })),
      );
      const same = rows.filter((r) => r.from === addr);
      assert.ok(same.length >= 1);
      assert.ok(same.every((r) => r.safe && !r.button), JSON.stringify(same));
    },
  },
  {
    name: 'rows open with Enter and Space on their open button; Enter on the button beside it only asks',
    async run(t) {
      const { page } = t;
      await sign_in(t);
      const row = page.locator(`${ROWS}:has(.kv-msg-safe) .kv-msg-open`).first();
      await row.focus();
      await page.keyboard.press('Space');
      await page.waitForSelector('.kv-verdict-card');
      await back_to_inbox(page);
      await page.locator(`${ROWS}:has(.kv-msg-safe) .kv-msg-open`).first().focus();
      await page.keyboard.press('Enter');
      await page.waitForSelector('.kv-verdict-card');
      await back_to_inbox(page);
      const dialog = answer_dialog(page, false);
      await page.locator(`${ROWS} .kv-msg-safe`).first().focus();
      await page.keyboard.press('Enter');
      assert.match(await dialog, / als sicher eintragen\?/);
      await page.waitForTimeout(200);
      assert.equal(await page.locator('.kv-verdict-card').count(), 0);
      assert.ok((await page.locator(ROWS).count()) > 0);
    },
  },
  {
    name: 'a 402 on mark-as-safe shows the rule-limit text',
    async run(t) {
      const { page } = t;
      await sign_in(t);
      await fault(t, {
        path: 'rules',
        method: 'POST',
        count: 1,
        status: 402,
        body: JSON.stringify({ ok: false, error: 'plan_limit_reached', used: 20, limit: 20 }),
      });
      const dialog = answer_dialog(page, true);
      await page.locator(`${ROWS} .kv-msg-safe`).first().click();
      await dialog;
      await page.locator('[role="alert"] > div').waitFor();
      assert.equal(
        await alert_text(page),
        '⚠Regel-Limit erreicht — im aktuellen Plan können keine weiteren Regeln angelegt werden.',
      );
    },
  },
  {
    name: 'a quarantined mail is not offered for quarantine',
    async run(t) {
      const { page } = t;
      await sign_in(t);
      const chip = page.locator('.kv-toggle-chip', { hasText: 'Quar.' });
      await chip.click();
      await page.waitForSelector('.kv-toggle-chip--on');
      const quarantined = await page.$$eval(ROWS, (els) => els.map((r) => r.dataset.messageId));
      // Open each shown row until one is in quarantine (the detail's fact chip says so).
      for (const id of quarantined) {
        await page.click(`${ROWS}[data-message-id="${id}"]`);
        await page.waitForSelector('.kv-verdict-card');
        if ((await page.locator('.kv-fact-chip', { hasText: '🛡 in Quarantäne' }).count()) > 0) {
          const btn = page.getByRole('button', { name: '🛡 In Quarantäne' });
          assert.equal(await btn.isDisabled(), true);
          assert.equal(await btn.getAttribute('title'), 'Bereits in Quarantäne');
          return;
        }
        await back_to_inbox(page);
        await page.locator('.kv-toggle-chip', { hasText: 'Quar.' }).click();
        await page.waitForSelector('.kv-toggle-chip--on');
      }
      assert.fail('no quarantined mail in the demo inbox');
    },
  },
  {
    name: 'purge asks first and returns to a reloaded inbox without the mail',
    async run(t) {
      const { page } = t;
      await sign_in(t);
      const id = await open_row(page, ROWS);
      let dialog = answer_dialog(page, false);
      await page.getByRole('button', { name: '🗑 Endgültig löschen' }).click();
      assert.equal(
        await dialog,
        'Diese Nachricht wird endgültig vom IMAP-Server und aus Kivora gelöscht. Nicht rückgängig zu machen. Fortfahren?',
      );
      await page.waitForTimeout(200);
      assert.equal(await page.locator('.kv-verdict-card').count(), 1, 'Cancel keeps the detail');
      dialog = answer_dialog(page, true);
      await page.getByRole('button', { name: '🗑 Endgültig löschen' }).click();
      await dialog;
      await page.waitForSelector(ROWS);
      assert.ok(!(await row_ids(page)).includes(id));
      const res = await page.evaluate(async (mid) => {
        const token = localStorage.getItem('kv_access_token');
        const r = await fetch(`/wp-json/solvane-kivora/v1/inbox/messages/${mid}`, { headers: { Authorization: `Bearer ${token}` } });
        return r.status;
      }, id);
      assert.equal(res, 404);
    },
  },
  {
    name: 'rescan says "Neu gescannt." and a dismissed suggestion returns on the next opening',
    async run(t) {
      const { page } = t;
      await sign_in(t);
      // A mail with a rule suggestion: try the rows until one shows the suggestion card.
      const ids = await row_ids(page);
      let shown = null;
      for (const id of ids) {
        await page.click(`${ROWS}[data-message-id="${id}"]`);
        await page.waitForSelector('.kv-verdict-card');
        if ((await page.locator('.kv-suggestion-card').count()) > 0) {
          shown = id;
          break;
        }
        await back_to_inbox(page);
      }
      assert.ok(shown !== null, 'the demo inbox has a mail with a rule suggestion');
      await page.getByRole('button', { name: 'Vorschlag verwerfen' }).click();
      assert.equal(await page.locator('.kv-suggestion-card').count(), 0);

      await page.getByRole('button', { name: '↻ Erneut scannen' }).click();
      await page.locator('[role="status"] > div').waitFor();
      assert.equal(await page.locator('[role="status"]').textContent(), '✓Neu gescannt.');
      assert.equal(await page.locator('.kv-suggestion-card').count(), 0, 'the dismissal lasts for this showing');

      await back_to_inbox(page);
      await page.click(`${ROWS}[data-message-id="${shown}"]`);
      await page.waitForSelector('.kv-verdict-card');
      assert.equal(await page.locator('.kv-suggestion-card').count(), 1, 'the suggestion is back on the next opening');
    },
  },
  {
    name: 'injected faults show their texts and keep the page',
    async run(t) {
      const { page } = t;
      await sign_in(t);
      const before = await row_ids(page);

      // Chromium resends a request when a reused connection closes without an answer, so a dropped
      // connection lasts until it is cleared.
      await fault(t, { path: 'accounts/*', method: 'POST', drop: true });
      await page.getByRole('button', { name: '↓ Jetzt abholen' }).click();
      await page.locator('[role="alert"] > div').waitFor();
      assert.equal(await alert_text(page), '⚠Netzwerkfehler beim Abholen.');
      assert.equal(await page.getByRole('button', { name: '↓ Jetzt abholen' }).isDisabled(), false);
      await clear_faults(t);

      // A message list answered by a proxy's HTML error page.
      await fault(t, { path: 'inbox/messages', method: 'GET', count: 1, status: 500, body: '<html><body>Internal Server Error</body></html>' });
      await page.getByRole('tab', { name: 'Arbeit' }).click();
      await page.locator('[role="alert"] > div').waitFor();
      assert.equal(await alert_text(page), '⚠Serverfehler (HTTP 500)');
      await page.getByRole('tab', { name: 'Privat' }).click();
      await page.waitForSelector(ROWS);
      assert.deepEqual(await row_ids(page), before);

      // The detail: a dropped quarantine keeps the record and its actions.
      const id = await open_row(page, ROWS);
      await fault(t, { path: `inbox/messages/${id}/quarantine`, method: 'POST', drop: true });
      await page.getByRole('button', { name: '🛡 In Quarantäne' }).click();
      await page.locator('[role="alert"] > div').waitFor();
      assert.equal(await alert_text(page), '⚠Netzwerkfehler.');
      assert.equal(await page.locator('.kv-verdict-card').count(), 1);
      assert.equal(await page.getByRole('button', { name: '← Zurück' }).isDisabled(), false);
      await clear_faults(t);

      // A detail answered by an HTML error page shows the server text alone.
      await back_to_inbox(page);
      await fault(t, { path: `inbox/messages/${id}`, method: 'GET', count: 1, status: 500, body: '<html>oops</html>' });
      await page.click(`${ROWS}[data-message-id="${id}"]`);
      await page.locator('[role="alert"] > div').waitFor();
      assert.equal(await alert_text(page), '⚠Serverfehler (HTTP 500)');
      assert.equal(await page.locator('.kv-card').count(), 0);
      assert.deepEqual(t.pageErrors, []);
    },
  },
  {
    name: 'screenshots: inbox and a dangerous mail, light and dark',
    async run(t) {
      const { page } = t;
      // Tall enough for the whole list, so every badge tone is on the picture.
      await page.setViewportSize({ width: 1280, height: 2400 });
      await sign_in(t);
      // Show the work mailbox's page, with a row turned suspicious or not yet rated where the demo
      // data has none, so that every badge tone is on the picture.
      const token = await page.evaluate(() => localStorage.getItem('kv_access_token'));
      const accounts = (await service(t, 'GET', 'accounts', { token })).body;
      const work = accounts.items.find((a) => a.label === 'Arbeit');
      const list = (await service(t, 'GET', `inbox/messages?account_id=${work.id}&per_page=25&page=1`, { token })).body;
      const clean = list.items.filter((m) => m.scan_verdict === 'clean');
      if (!list.items.some((m) => m.scan_verdict === 'suspicious') && clean.length) {
        Object.assign(clean.shift(), { scan_verdict: 'suspicious', scan_score: 45 });
      }
      if (!list.items.some((m) => !m.scan_verdict) && clean.length) {
        Object.assign(clean.shift(), { scan_verdict: '', scan_score: 0, scan_status: 'pending' });
      }
      await fault(t, { path: 'inbox/messages', method: 'GET', count: 1, status: 200, body: JSON.stringify(list) });
      await page.getByRole('tab', { name: 'Arbeit' }).click();
      await page.waitForFunction(() => document.querySelector('.kv-badge-suspicious'));
      for (const label of ['Quar.', 'Blockiert']) {
        const chip = page.locator('.kv-toggle-chip', { hasText: label });
        if (await chip.count()) await chip.click();
      }
      await page.mouse.move(0, 0);
      const shoot = (name) => shoot_schemes(t, name);
      await shoot('inbox-list');
      await open_row(page, `${ROWS}:has(.kv-badge-dangerous)`);
      await page.mouse.move(0, 0);
      await page.waitForTimeout(400); // the score bar's growth
      await shoot('message-detail');
    },
  },
];
