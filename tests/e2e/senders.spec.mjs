// The sender list in Chromium against devservice: live search that keeps the newest answer, the
// filters' query, block and lift, and destroying a sender's mail through its own dialog.
import assert from 'node:assert/strict';
import { answer_dialog, colours_settled, fault, open_nav, sign_in } from './demo-session.mjs';

export const needs = ['devservice'];

const ROW = (addr) => `article.kv-msg[data-from="${addr}"]`;
const ROWS = 'article.kv-msg[data-from]';

async function open_senders(t) {
  await sign_in(t);
  await open_nav(t.page, 'Absender', ROWS);
}

const rows = (page) => page.$$eval(ROWS, (els) => els.map((e) => e.dataset.from));
const notice = (page) => page.locator('[role="status"]').textContent();

/** The query strings of the sender list calls from now on. */
function watch_queries(page) {
  const seen = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname.endsWith('/inbox/senders')) seen.push(u.search.slice(1));
  });
  return seen;
}

export const tests = [
  {
    name: 'live search: a slow first answer does not replace the quick second one',
    async run(t) {
      const { page } = t;
      await open_senders(t);
      const queries = watch_queries(page);
      // The first search's answer comes 1.5 s late; the following ones at once.
      await fault(t, { path: 'inbox/senders', method: 'GET', delay_ms: 1500 });
      const late = page.waitForResponse((r) => new URL(r.url()).searchParams.get('q') === 's');
      await page.getByRole('searchbox', { name: 'Suche (Betreff / Absender)' }).pressSequentially('spi', { delay: 60 });
      await page.waitForFunction(() => document.querySelectorAll('article.kv-msg[data-from]').length === 1);
      assert.deepEqual(await rows(page), ['newsletter@spiegel.de']);
      await late;
      await page.evaluate(() => new Promise((r) => setTimeout(() => requestAnimationFrame(r), 0))); // its turn to render
      assert.deepEqual(await rows(page), ['newsletter@spiegel.de']);
      assert.equal(await page.locator('.kv-count').textContent(), '1 Absender');
      const id = queries[0].match(/^account_id=(\d+)&/)[1];
      assert.deepEqual(queries, ['s', 'sp', 'spi'].map((q) => `account_id=${id}&page=1&per_page=100&q=${q}`));
    },
  },
  {
    name: 'filters: the query keys in their order, and the empty state',
    async run(t) {
      const { page } = t;
      await open_senders(t);
      const queries = watch_queries(page);
      await page.getByRole('combobox', { name: 'Verdict-Filter' }).selectOption({ label: 'verdächtig + gefährlich' });
      await page.getByRole('checkbox', { name: 'nur Newsletter' }).check();
      await page.getByRole('searchbox').fill('zz kein Treffer');
      await page.getByText('Keine Absender im aktuellen Filter.').waitFor();
      assert.equal(await page.locator('.kv-count').textContent(), 'keine');
      const id = queries[0].match(/^account_id=(\d+)&/)[1];
      assert.deepEqual(queries, [
        `account_id=${id}&page=1&per_page=100&verdict=risky`,
        `account_id=${id}&page=1&per_page=100&verdict=risky&unsub_only=1`,
        `account_id=${id}&page=1&per_page=100&verdict=risky&unsub_only=1&q=zz+kein+Treffer`,
      ]);
      await page.getByRole('searchbox').fill('');
      await page.waitForSelector(ROWS);
      for (const addr of await rows(page)) {
        const facts = await page.locator(ROW(addr)).locator('.kv-snd-facts').textContent();
        assert.match(facts, /gefährlich|verdächtig/, addr);
      }
    },
  },
  {
    name: 'block a sender, then lift the block',
    async run(t) {
      const { page } = t;
      await open_senders(t);
      const addr = 'lena.schmidt@gmail.com';
      const row = page.locator(ROW(addr));
      assert.equal(await row.getByRole('button', { name: 'Erlauben' }).isEnabled(), true);

      let asked = answer_dialog(page, true);
      await row.getByRole('button', { name: 'Blocken' }).click();
      assert.match(await asked, new RegExp(`^Absender ${addr.replace(/\./g, '\\.')} blockieren\\?\\n\\nBlacklist-Regel wird angelegt\\.`));
      await row.getByRole('button', { name: '↺ Rückgängig' }).waitFor();
      assert.equal(await notice(page), `✓${addr}: blockiert.`);
      assert.deepEqual(await row.locator('.kv-badge').allTextContents(), ['blockiert']);
      assert.equal(await row.getByRole('button', { name: 'Erlauben' }).isDisabled(), true);
      assert.equal(await row.getByRole('button', { name: 'Erlauben' }).getAttribute('title'), 'Erst „Blocken" aufheben, dann erlauben');

      asked = answer_dialog(page, true);
      await row.getByRole('button', { name: '↺ Rückgängig' }).click();
      assert.equal(
        await asked,
        `Blockierung für ${addr} aufheben?\n\nDie entsprechende Regel wird gelöscht. Bereits verarbeitete Mails bleiben unverändert.`,
      );
      await row.getByRole('button', { name: 'Blocken' }).waitFor();
      assert.equal(await notice(page), `✓${addr}: Blockierung aufgehoben.`);
      assert.deepEqual(await row.locator('.kv-badge').allTextContents(), []);
    },
  },
  {
    name: 'destroy asks in its own dialog and reports the counts',
    async run(t) {
      const { page } = t;
      await open_senders(t);
      let asked = false;
      page.on('dialog', (d) => {
        asked = true;
        void d.dismiss();
      });
      const addr = 'sicherheit@sparkasse-kundenkonto.xyz';
      const listed = Number((await page.locator(ROW(addr)).locator('.kv-snd-facts span').first().textContent()).split(' ')[0]);
      await page.locator(ROW(addr)).getByRole('button', { name: 'Vernichten' }).click();
      // The sender writes to both mailboxes: the dialog names every mail the service destroys.
      const dialog = page.getByRole('dialog', { name: /^\d+ Mails vernichten\?$/ });
      await dialog.waitFor();
      const count = Number((await dialog.locator('#kv-purge-title').textContent()).split(' ')[0]);
      assert.ok(count > listed, `the dialog says ${count}, the row ${listed}`);
      assert.match(await dialog.locator('.kv-dialog-text').textContent(), new RegExp(`\\(davon ${count - listed} in (einem )?anderen Postf`));
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('type')), 'checkbox');
      const destroy = dialog.getByRole('button', { name: 'Vernichten' });
      assert.equal(await destroy.isDisabled(), true);
      await page.keyboard.press('Space'); // ticks the focused box
      assert.equal(await destroy.isEnabled(), true);
      await destroy.click();
      await page.locator(ROW(addr)).waitFor({ state: 'detached' });
      assert.equal(await notice(page), `✓${addr}: ${count} gelöscht.`);
      assert.equal(asked, false, 'no standard confirmation');
    },
  },
  {
    name: 'screenshots: senders and the destroy dialog, light and dark at 900 px',
    async run(t) {
      const { page } = t;
      await page.setViewportSize({ width: 900, height: 1400 });
      await open_senders(t);
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        await colours_settled(page);
        await page.screenshot({ path: t.out(`senders-${scheme}.png`) });
        await page.locator(ROWS).first().getByRole('button', { name: 'Vernichten' }).click();
        await page.getByRole('dialog').waitFor();
        await colours_settled(page);
        await page.screenshot({ path: t.out(`senders-destroy-${scheme}.png`) });
        await page.getByRole('dialog').getByRole('button', { name: 'Abbrechen' }).click();
      }
    },
  },
];
