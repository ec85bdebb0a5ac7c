// The rules view and the action history in Chromium against devservice (browser mode: the page is
// served by devservice itself and talks to it as its service).
import assert from 'node:assert/strict';
import { alert_text, answer_dialog, count_text, NAV, open_nav, ROWS, service, service_token, shoot_schemes, sign_in } from './demo-session.mjs';

export const needs = ['devservice'];

const FREE = 'neu@kivora.example';
const RULE_ROWS = '[data-rule-id]';
const ACTION_ROWS = '[data-action-id]';

// --- the service, called directly (what "another device" or the demo's history did) -----------

async function advance_clock(t, seconds) {
  const res = await fetch(`${t.devservice.url}/dev/clock`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ advance: seconds }),
  });
  assert.equal(res.status, 200, await res.text());
}

// --- the page ----------------------------------------------------------------------------------

/** Signs in through the sign-in view (tour already seen) and waits for the main view. */
const sign_in_as = (t, email) => sign_in(t, { email, ready: NAV });

async function open_rules(page) {
  await open_nav(page, 'Regeln');
  await page.waitForFunction(() => document.querySelector('.kv-count')?.textContent?.includes('Whitelist'));
}

const open_actions = (page) => open_nav(page, 'Aktionen', ACTION_ROWS);
const open_inbox = (page) => open_nav(page, 'Inbox', ROWS);
const status_text = (page) => page.locator('[role="status"]').first().textContent();
const inbox_subjects = (page) => page.$$eval(`${ROWS} .kv-msg-subject`, (els) => els.map((e) => e.textContent));

/** Fills the new-rule form and submits it; gives the notice or error shown. */
async function create_rule(page, { kind = 'blacklist', type, pattern, action = 'quarantine', note = '' }) {
  await page.selectOption('#kv-rule-kind', kind);
  await page.selectOption('#kv-rule-type', type);
  if (kind === 'blacklist') await page.selectOption('#kv-rule-action', action);
  await page.fill('#kv-rule-pattern', pattern);
  await page.fill('#kv-rule-note', note);
  await page.getByRole('button', { name: 'Regel anlegen' }).click();
  await page.locator('.kv-view-alerts').waitFor();
  await page.waitForFunction(() => !document.querySelector('[aria-busy="true"]'));
  const box = page.locator('.kv-view-alerts');
  return (await box.textContent()) ?? '';
}

/** Light and dark screenshots of the shown view at 900 px (tall, since the content area scrolls inside). */
async function screenshots(t, name) {
  const { page } = t;
  await page.setViewportSize({ width: 900, height: 1500 });
  await shoot_schemes(t, name, { fullPage: true });
}

// The next two pulls of "Privat" bring: a Volksbank phish, a Zalando newsletter, a mail from Lena;
// then the Stadtwerke invoice, a Netflix phish and a cold mail from Sarah.
const EACH_TYPE = [
  { type: 'subject_contains', pattern: 'sicherheitsrichtlinie', label: 'Betreff enthält', stored: 'sicherheitsrichtlinie', subject: 'Neue Sicherheitsrichtlinie: Bestätigung erforderlich' },
  { type: 'from_domain', pattern: '@News.Zalando.de', label: 'Absender-Domain', stored: 'news.zalando.de', subject: 'Deine Favoriten sind im Sale', action: 'purge' },
  { type: 'body_contains', pattern: 'Karten für 20 Uhr', label: 'Text enthält', stored: 'Karten für 20 Uhr', subject: 'Kino am Freitag?' },
  { type: 'from_name_contains', pattern: 'Stadtwerke', label: 'Absender-Name enth.', stored: 'Stadtwerke', subject: 'Ihre Jahresabrechnung Strom 2026' },
  { type: 'from_addr', pattern: 'Billing@Netf1ix-Payment.xyz', label: 'Absender-Adresse', stored: 'billing@netf1ix-payment.xyz', subject: 'Zahlung fehlgeschlagen – Konto pausiert' },
];

export const tests = [
  {
    name: 'a rule of each match type, made here, sorts out the matching new mail of the next pulls',
    async run(t) {
      const { page } = t;
      await sign_in_as(t);
      await open_rules(page);
      assert.equal(await count_text(page), '2 Whitelist · 2 Blacklist');
      for (const r of EACH_TYPE) {
        const shown = await create_rule(page, r);
        assert.equal(shown, `✓Regel angelegt: Blacklist · ${r.label} „${r.stored}"`);
        assert.equal(await page.inputValue('#kv-rule-pattern'), '');
      }
      assert.equal(await count_text(page), '2 Whitelist · 7 Blacklist');
      const purge_rows = page.locator(`${RULE_ROWS}:has(.kv-badge[title^="Bei Treffer"])`);
      assert.deepEqual(await purge_rows.locator('.kv-rule-pattern').allTextContents(), ['news.zalando.de', 'm1crosoft-office365.xyz']);
      assert.equal(await purge_rows.first().locator('.kv-badge-dangerous', { hasText: 'Sofort vernichten' }).count(), 1);
      await page.selectOption('#kv-rule-action', 'purge');
      await page.getByText('Passende Mails werden beim Scan direkt und unwiderruflich gelöscht.', { exact: false }).waitFor();
      await screenshots(t, 'rules');

      await open_inbox(page);
      for (let i = 0; i < 2; i++) {
        await page.getByRole('button', { name: '↓ Jetzt abholen' }).click();
        await page.waitForFunction(() => document.querySelector('[role="status"]')?.textContent?.includes('Abgeholt: +3 neu'));
        await page.waitForFunction(() => !document.querySelector('button[aria-busy="true"]'));
      }
      const subjects = await inbox_subjects(page);
      assert.ok(subjects.includes('Partnership opportunity'), 'the mail no rule matches came in');
      for (const r of EACH_TYPE) assert.ok(!subjects.includes(r.subject), `${r.type}: ${r.subject} is sorted out`);

      await open_actions(page);
      const rows = await page.$$eval(ACTION_ROWS, (els) =>
        els.slice(0, 5).map((r) => ({
          kind: r.querySelector('.kv-msg-from > span')?.textContent,
          auto: !!r.querySelector('.kv-badge[title="Automatisch durch Score-Schwelle ausgelöst"]'),
          subject: r.querySelector('.kv-msg-subject')?.textContent,
        })),
      );
      assert.deepEqual(new Set(rows.map((r) => r.subject)), new Set(EACH_TYPE.map((r) => r.subject)));
      assert.ok(rows.every((r) => r.auto), JSON.stringify(rows));
      assert.equal(rows.find((r) => r.subject === 'Deine Favoriten sind im Sale').kind, 'Endgültig gelöscht');
      assert.equal(rows.filter((r) => r.kind === 'In Quarantäne verschoben').length, 4);
      assert.deepEqual(t.pageErrors, []);
    },
  },
  {
    name: "the free customer's 11th rule is refused with the plan-limit text and the form keeps it",
    async run(t) {
      const { page } = t;
      const token = await service_token(t, FREE);
      // A mailbox, so that the program opens its main views rather than the first-mailbox setup.
      const acct = await service(t, 'POST', 'accounts', { token, body: { host: 'imap.web.de', username: 'neu@web.de', password: 'pw-123456', label: 'Web' } });
      assert.equal(acct.status, 201, JSON.stringify(acct.body));
      await sign_in_as(t, FREE);
      await open_nav(page, 'Regeln');
      await page.getByText('Noch keine eigenen Regeln.').waitFor();
      assert.equal(await count_text(page), 'keine Regeln');
      for (let i = 0; i < 10; i++) {
        const r = await service(t, 'POST', 'rules', { token, body: { kind: 'blacklist', match_type: 'subject_contains', pattern: `spam ${i}` } });
        assert.equal(r.status, 201);
      }
      const shown = await create_rule(page, { kind: 'whitelist', type: 'from_addr', pattern: 'chef@firma.de', note: 'Chef' });
      assert.equal(shown, '⚠Free-Plan-Limit erreicht: 10 von 10 Regeln in Nutzung. Upgrade auf Solo/Plus/Pro (unbegrenzt) im „Konto"-Tab.');
      assert.equal(await page.inputValue('#kv-rule-pattern'), 'chef@firma.de');
      assert.equal(await page.inputValue('#kv-rule-note'), 'Chef');
      await screenshots(t, 'rules-free-limit');
      // The refusal did not reload the list; "Aktualisieren" does, and clears the error as any load.
      await page.getByRole('button', { name: 'Aktualisieren' }).click();
      await page.waitForFunction(() => document.querySelector('.kv-count')?.textContent === '0 Whitelist · 10 Blacklist');
      assert.equal(await page.locator('[role="alert"]').count(), 0);

      // The free plan's history: its retention in the head, nothing logged yet.
      await open_nav(page, 'Aktionen');
      await page.getByText('Noch keine Aktionen in der Historie.').waitFor();
      assert.equal(await count_text(page), 'keine Aktionen');
      assert.equal(
        await page.locator('.kv-ah-retention').textContent(),
        'ℹFree-Plan zeigt nur die letzten 30 Tage im Log. Für unbegrenzte Historie: Upgrade im „Konto"-Tab.',
      );
      await screenshots(t, 'actions-free-empty');
    },
  },
  {
    name: 'deleting a rule another device removed says so, and the text stays after the reload',
    async run(t) {
      const { page } = t;
      await sign_in_as(t);
      await open_rules(page);
      const row = page.locator(RULE_ROWS, { hasText: 'gerda.hoffmann@web.de' });
      const id = await row.getAttribute('data-rule-id');
      const token = await service_token(t);
      assert.equal((await service(t, 'DELETE', `rules/${id}`, { token })).status, 200);

      const dialog = answer_dialog(page);
      await row.getByRole('button', { name: 'Löschen' }).click();
      assert.equal(
        await dialog,
        'Regel löschen?\n\nWhitelist · Absender-Adresse „gerda.hoffmann@web.de"\n\n' +
          'Bereits verarbeitete Mails bleiben unverändert; künftige Mails werden nicht mehr durch diese Regel gefiltert.',
      );
      await page.locator('[role="alert"] > div').waitFor();
      await page.waitForFunction((rid) => !document.querySelector(`[data-rule-id="${rid}"]`), id);
      await page.waitForTimeout(300);
      assert.equal(await alert_text(page), '⚠Regel nicht mehr vorhanden (schon gelöscht?).');
      assert.equal(await count_text(page), '1 Whitelist · 2 Blacklist');

      // And one that is still there goes with its notice.
      const other = page.locator(RULE_ROWS, { hasText: 'deals@mega-deals-24.top' });
      const asked = answer_dialog(page);
      await other.getByRole('button', { name: 'Löschen' }).click();
      await asked;
      await page.locator('[role="status"] > div').waitFor();
      assert.equal(await status_text(page), '✓Regel gelöscht.');
      await page.waitForFunction(() => document.querySelector('.kv-count')?.textContent === '1 Whitelist · 1 Blacklist');
      assert.equal(await page.locator('[role="alert"]').count(), 0);
    },
  },
  {
    name: 'quarantine from the detail, find it in the history, undo it, and the inbox shows the mail again',
    async run(t) {
      const { page } = t;
      await sign_in_as(t);
      await page.waitForSelector(ROWS);
      const row = page.locator(`${ROWS}:has(.kv-msg-subject:text-is("Fotos vom Wochenende"))`);
      const id = await row.getAttribute('data-message-id');
      await row.click();
      await page.waitForSelector('.kv-verdict-card');
      page.on('dialog', (d) => void d.accept());
      await page.getByRole('button', { name: '🛡 In Quarantäne' }).click();
      await page.waitForSelector(ROWS);
      assert.equal(await page.locator(`${ROWS}[data-message-id="${id}"]`).count(), 0, 'hidden while in quarantine');
      page.removeAllListeners('dialog');

      await open_actions(page);
      const entry = page.locator(ACTION_ROWS).first();
      assert.equal(await entry.locator('.kv-msg-subject').textContent(), 'Fotos vom Wochenende');
      assert.equal(await entry.locator('.kv-msg-from > span').first().textContent(), 'In Quarantäne verschoben');
      assert.equal(await entry.locator('.kv-ah-from').textContent(), 'lena.schmidt@gmail.com');
      const action_id = await entry.getAttribute('data-action-id');
      await screenshots(t, 'actions');

      const dialog = answer_dialog(page);
      await entry.getByRole('button', { name: '↶ Rückgängig' }).click();
      assert.equal(
        await dialog,
        `Aktion #${action_id} rückgängig machen?\n„Fotos vom Wochenende" von lena.schmidt@gmail.com wird aus der Quarantäne zurück in den Ursprungsordner verschoben.`,
      );
      await page.locator('[role="status"] > div').waitFor();
      assert.equal(await status_text(page), `✓Aktion #${action_id} rückgängig gemacht.`);
      await page.waitForFunction(() => document.querySelector('[data-action-id] .kv-msg-from > span')?.textContent === 'Wiederhergestellt');
      const undone = page.locator(`${ACTION_ROWS}[data-action-id="${action_id}"]`);
      assert.equal(await undone.locator('.kv-badge-neutral', { hasText: 'rückgängig' }).count(), 1);
      assert.equal(await undone.getByRole('button').count(), 0);
      assert.match(await undone.locator('.kv-ah-meta').textContent(), /· rückg\. \d\d\.\d\d\.\d\d, \d\d:\d\d/);

      await open_inbox(page);
      await page.locator(`${ROWS}[data-message-id="${id}"]`).waitFor();
    },
  },
  {
    name: 'an undo after the clock moved 25 hours is refused with its text, which the reload keeps',
    async run(t) {
      const { page } = t;
      await sign_in_as(t);
      await open_actions(page);
      const entry = page.locator(`${ACTION_ROWS}:has(button:text-is("↶ Rückgängig"))`).first();
      const action_id = await entry.getAttribute('data-action-id');
      // A quarantine past its window says so, and offers no undo.
      assert.ok((await page.locator('.kv-ah-until').allTextContents()).includes('Rückgängig nicht mehr möglich'));

      await advance_clock(t, 25 * 3600);
      const dialog = answer_dialog(page);
      await entry.getByRole('button', { name: '↶ Rückgängig' }).click();
      await dialog;
      await page.locator('[role="alert"] > div').waitFor();
      const row = page.locator(`${ACTION_ROWS}[data-action-id="${action_id}"]`);
      await row.locator('.kv-ah-until').waitFor();
      await page.waitForTimeout(300);
      assert.equal(await alert_text(page), '⚠Undo-Fenster (24h) für diese Aktion ist abgelaufen.');
      assert.equal(await row.getByRole('button').count(), 0);
    },
  },
  {
    name: 'the history pages across 50 entries',
    async run(t) {
      const { page } = t;
      const token = await service_token(t);
      const inbox = await service(t, 'GET', 'inbox/messages?account_id=1&per_page=25&page=1', { token });
      const mail = inbox.body.items.find((m) => m.subject === 'Fotos vom Wochenende');
      // Each quarantine and its undo are two entries of the log.
      for (let i = 0; i < 26; i++) {
        const q = await service(t, 'POST', `inbox/messages/${mail.id}/quarantine`, { token });
        assert.equal(q.status, 200, JSON.stringify(q.body));
        assert.equal((await service(t, 'POST', `actions/${q.body.action_id}/undo`, { token })).status, 200);
      }
      const total = (await service(t, 'GET', 'actions?page=1&per_page=50&account_id=1', { token })).body.total;
      assert.ok(total > 50 && total <= 100, String(total));

      await sign_in_as(t);
      await open_actions(page);
      assert.equal(await count_text(page), `${total} Aktionen`);
      assert.equal(await page.locator(ACTION_ROWS).count(), 50);
      assert.equal(await page.locator('.kv-pager-text').textContent(), 'Seite 1 von 2');
      assert.equal(await page.getByRole('button', { name: '← Zurück' }).isDisabled(), true);
      const first_page = await page.locator(ACTION_ROWS).first().getAttribute('data-action-id');

      await page.getByRole('button', { name: 'Weiter →' }).click();
      await page.waitForFunction(() => document.querySelector('.kv-pager-text')?.textContent === 'Seite 2 von 2');
      await page.waitForFunction((n) => document.querySelectorAll('[data-action-id]').length === n, total - 50);
      assert.equal(await page.getByRole('button', { name: 'Weiter →' }).isDisabled(), true);

      await page.getByRole('button', { name: '← Zurück' }).click();
      await page.waitForFunction((id) => document.querySelector('[data-action-id]')?.getAttribute('data-action-id') === id, first_page);
      assert.equal(await page.locator('.kv-pager-text').textContent(), 'Seite 1 von 2');
    },
  },
];
