// What follows a phishing alarm in Chromium against devservice: a notification's link opens the
// message's detail in its own mailbox, the inbox warns about a mailbox whose connection failed, and
// the inbox and detail work from the keyboard. Links reach the page from the host, so a fake bridge
// plays it where they are needed.
import assert from 'node:assert/strict';
import { ROWS, service, service_token, sign_in, with_host } from './demo-session.mjs';

export const needs = ['devservice'];

/** Signs the demo customer in, inside the fake host where asked (no polling there). */
async function sign_in_demo(t, { host = false } = {}) {
  if (host) await with_host(t, { settings: { kv_tour_seen: '1', kv_poll_interval_ms: '0' } });
  await sign_in(t);
}

const api = async (t, method, path, body) => service(t, method, path, { token: await service_token(t), body });

const active_tab = (page) => page.locator('.kv-tab[aria-selected="true"]').innerText();
// The focus sits on a row's open button; its row names the message.
const focused_row = (page) => page.evaluate(() => Number(document.activeElement?.closest('.kv-msg')?.dataset?.messageId ?? 0));
const shown_rows = (page) => page.$$eval(ROWS, (rows) => rows.map((r) => Number(r.dataset.messageId)));

export const tests = [
  {
    name: "a notification's link opens a message of the other mailbox; back leads to that mailbox's inbox",
    async run(t) {
      const { page } = t;
      await sign_in_demo(t, { host: true });
      assert.equal(await active_tab(page), 'Privat');
      const accounts = (await api(t, 'GET', 'accounts')).body.items;
      const work = accounts.find((a) => a.label === 'Arbeit');
      const other = (await api(t, 'GET', `inbox/messages?account_id=${work.id}&per_page=25&page=1`)).body.items.find(
        (m) => !m.quarantine_action_id,
      );
      assert.ok(other, 'the demo mailbox "Arbeit" lists a mail');

      // What the host does with a click on the notification.
      await page.evaluate((l) => window.__fakeHost.emit('deep-link-url', l), `/inbox/${other.id}`);
      await page.waitForSelector('.kv-verdict-card');
      assert.ok((await page.locator('main').innerText()).includes(other.subject));

      await page.keyboard.press('Escape');
      await page.waitForSelector(ROWS);
      assert.equal(await active_tab(page), 'Arbeit');
      assert.ok((await shown_rows(page)).includes(other.id));
      assert.equal(await focused_row(page), other.id);
      const stored = await page.evaluate(() => window.__fakeHost.settings().kv_active_account_id);
      assert.equal(stored, String(work.id));

      // The same path inside a kivora:// link (a second start with it); the summary's link opens the inbox.
      const privat = accounts.find((a) => a.label === 'Privat');
      const mine = (await api(t, 'GET', `inbox/messages?account_id=${privat.id}&per_page=25&page=1`)).body.items[0];
      await page.evaluate((l) => window.__fakeHost.emit('deep-link-url', l), `kivora://inbox/${mine.id}`);
      await page.waitForSelector('.kv-verdict-card');
      assert.ok((await page.locator('main').innerText()).includes(mine.subject));
      await page.evaluate(() => window.__fakeHost.emit('deep-link-url', '/inbox'));
      await page.waitForSelector(ROWS);
      assert.equal(await active_tab(page), 'Privat');
    },
  },
  {
    name: 'a mailbox whose connection test failed shows a warning above its list; a healthy one none',
    async run(t) {
      const { page } = t;
      const work = (await api(t, 'GET', 'accounts')).body.items.find((a) => a.label === 'Arbeit');
      await api(t, 'PATCH', `accounts/${work.id}`, { password: 'falsch' });
      const tested = await api(t, 'POST', `accounts/${work.id}/test`);
      assert.equal(tested.status, 422);

      await sign_in_demo(t);
      assert.equal(await page.locator('.kv-mailbox-health').count(), 0);
      await page.getByRole('tab', { name: /Arbeit/ }).click();
      const warning = page.locator('.kv-mailbox-health');
      await warning.waitFor();
      assert.equal(
        await warning.innerText(),
        'Postfach „Arbeit" meldet einen Fehler\nLOGIN fehlgeschlagen: Benutzername oder Passwort falsch.',
      );
      await page.waitForSelector(ROWS);
      await page.screenshot({ path: t.out('inbox-mailbox-health.png') });
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.waitForTimeout(400); // the theme's colour transitions
      await page.screenshot({ path: t.out('inbox-mailbox-health-dark.png') });
      await page.getByRole('button', { name: 'Postfächer verwalten' }).click();
      await page.waitForSelector('.kv-nav-item.is-active:has-text("Postfächer")');
    },
  },
  {
    name: 'keyboard: j/k and the arrows move between rows, Enter opens, Escape and Backspace come back to the row',
    async run(t) {
      const { page } = t;
      await sign_in_demo(t);
      const rows = await shown_rows(page);
      assert.ok(rows.length >= 3);
      await page.keyboard.press('j');
      assert.equal(await focused_row(page), rows[0]);
      await page.keyboard.press('j');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('k');
      assert.equal(await focused_row(page), rows[1]);
      await page.screenshot({ path: t.out('inbox-keyboard-focus.png') });
      await page.keyboard.press('Enter');
      await page.waitForSelector('.kv-verdict-card');
      await page.keyboard.press('Escape');
      await page.waitForSelector(ROWS);
      assert.equal(await focused_row(page), rows[1]);

      await page.keyboard.press('ArrowDown');
      assert.equal(await focused_row(page), rows[2]);
      await page.keyboard.press('Enter');
      await page.waitForSelector('.kv-verdict-card');
      await page.keyboard.press('Backspace');
      await page.waitForSelector(ROWS);
      assert.equal(await focused_row(page), rows[2]);
      assert.deepEqual(t.pageErrors, []);
    },
  },
];
