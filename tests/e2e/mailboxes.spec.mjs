// The first-mailbox wizard and mailbox management in Chromium against devservice (browser mode:
// the page is served by devservice itself and talks to it as its service).
import assert from 'node:assert/strict';

import {
  alert_text,
  answer_dialog,
  clear_faults,
  fault,
  open_nav,
  service,
  service_token,
  shoot_schemes,
  sign_in,
} from './demo-session.mjs';

export const needs = ['devservice'];

const NEW = 'neu@kivora.example';
const ROW = (name) => `.kv-mb-row:has(.kv-mb-title:text-is("${name}"))`;

/** Signs the customer without a mailbox in; the wizard follows. */
const sign_in_new = (t) => sign_in(t, { email: NEW, ready: '#kv-setup-email' });

/** "Postfächer" in the top bar, and the list face. */
const to_mailboxes = (page) => open_nav(page, 'Postfächer', 'text=+ Neues Postfach');

async function open_mailboxes(t) {
  await sign_in(t);
  await to_mailboxes(t.page);
  await t.page.waitForSelector('.kv-mb-row');
}

/** The service's own view of a customer's mailboxes, past the client. */
async function service_accounts(t, email) {
  return (await service(t, 'GET', 'accounts', { token: await service_token(t, email) })).body.items;
}

const status_text = (page) => page.locator('[role="status"]').last().textContent();

/** Step 1 of the wizard up to step 2. */
async function look_up(page, address) {
  await page.fill('#kv-setup-email', address);
  await page.press('#kv-setup-email', 'Enter');
  await page.waitForSelector('text=Schritt 2 · Passwort und Server');
}

export const tests = [
  {
    name: 'the new customer connects the first mailbox (found by the lookup) and lands in an inbox with mail',
    async run(t) {
      const { page } = t;
      await sign_in_new(t);
      await page.waitForSelector('text=Erstes Postfach einrichten');
      assert.equal(await page.locator('[role="tablist"]').count(), 0, 'no navigation before the first mailbox');
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'kv-setup-email');
      await look_up(page, 'Neu@Kivora.example');
      const found = await page.locator('.kv-wizard-found').textContent();
      assert.equal(found, '✓Provider automatisch erkannt: imap.kivora.example:993 (SSL) · Quelle: Autoconfig des Anbieters');
      assert.equal(await page.locator('#kv-setup-host').count(), 0);
      assert.equal(await page.inputValue('#kv-setup-label'), 'Kivora.example');
      await page.fill('#kv-setup-pw', 'mein-Postfach-1');
      await page.fill('#kv-setup-label', '');
      await page.press('#kv-setup-pw', 'Enter');
      await page.getByText('Alles gut — Verbindung steht.').waitFor();

      await page.waitForSelector('.kv-msg[data-message-id]');
      assert.ok((await page.locator('.kv-msg[data-message-id]').count()) >= 5);
      assert.ok((await page.locator('.kv-msg[data-message-id] .kv-badge-dangerous').count()) > 0);
      await to_mailboxes(page);
      const row = page.locator(ROW('Kivora.example'));
      await row.waitFor();
      assert.equal(await row.locator('.kv-mb-conn').textContent(), 'Neu@Kivora.example@imap.kivora.example:993 · SSL');
      assert.match(await row.locator('.kv-mb-test-ok').textContent(), /^Letzter Test: \d\d\.\d\d\.\d\d, \d\d:\d\d — Verbindung ok/);
      assert.equal((await service_accounts(t, NEW)).length, 1);
      assert.deepEqual(t.pageErrors, []);
    },
  },
  {
    name: 'a server entered by hand that cannot be reached: both texts, then the list shows the failed test',
    async run(t) {
      const { page } = t;
      await open_mailboxes(t);
      assert.equal(await page.locator('.kv-count').textContent(), '2 verbunden');
      await page.getByRole('button', { name: '+ Neues Postfach' }).click();
      await page.waitForSelector('text=Neues Postfach hinzufügen');
      await page.getByRole('button', { name: 'Später einrichten' }).click();
      await page.waitForSelector('.kv-mb-row');
      await page.getByRole('button', { name: '+ Neues Postfach' }).click();

      await look_up(page, 'mara@firma-unbekannt.de');
      await page.getByText('Anbieter nicht automatisch erkannt').waitFor();
      assert.equal(await page.inputValue('#kv-setup-port'), '993');
      await page.fill('#kv-setup-pw', 'geheim-123');
      await page.press('#kv-setup-pw', 'Enter');
      assert.equal(await alert_text(page), '⚠IMAP-Host fehlt.');
      await page.fill('#kv-setup-host', 'mail.firma-unbekannt.invalid');
      await page.selectOption('#kv-setup-enc', 'tls');
      await page.fill('#kv-setup-port', '');
      await page.fill('#kv-setup-label', 'Verein');
      await page.getByRole('button', { name: 'Verbindung herstellen' }).click();
      await page.getByText('Konto angelegt, aber Verbindungstest fehlgeschlagen: connect_failed').waitFor();
      assert.equal(await status_text(page), '✓Konto angelegt. Teste die Verbindung …');

      const row = page.locator(ROW('Verein'));
      await row.waitFor();
      assert.equal(await page.locator('.kv-count').textContent(), '3 verbunden');
      assert.equal(await row.locator('.kv-mb-conn').textContent(), 'mara@firma-unbekannt.de@mail.firma-unbekannt.invalid:993 · TLS');
      assert.equal(await row.locator('.kv-badge-dangerous').textContent(), 'Fehler');
      const failed = row.locator('.kv-mb-test-err');
      assert.match(await failed.textContent(), /— Server mail\.firma-unbekannt\.invalid:993 nicht erreichbar\.$/);
      const colours = await failed.evaluate((el) => [getComputedStyle(el).color, getComputedStyle(document.documentElement).getPropertyValue('--kv-err')]);
      assert.equal(colours[0], 'rgb(207, 34, 46)', `error colour expected, got ${colours}`);

      // Testing from the list tells the same and keeps the text through the reload.
      await row.getByRole('button', { name: 'Test' }).click();
      await page.getByText('Verein: Test fehlgeschlagen — connect_failed').waitFor();
      assert.deepEqual(t.pageErrors, []);
    },
  },
  {
    name: 'the plan limit refuses a second mailbox and the wizard stays on step 2',
    async run(t) {
      const { page } = t;
      await sign_in_new(t);
      await look_up(page, 'neu@web.de');
      await page.fill('#kv-setup-pw', 'geheim-1');
      await page.click('text=Verbindung herstellen');
      await page.waitForSelector('.kv-msg[data-message-id]');
      await to_mailboxes(page);
      await page.getByRole('button', { name: '+ Neues Postfach' }).click();
      await look_up(page, 'neu@gmx.de');
      await page.fill('#kv-setup-pw', 'geheim-2');
      await page.click('text=Verbindung herstellen');
      await page.getByText('Plan-Limit erreicht — kein weiteres Postfach im aktuellen Plan möglich.').waitFor();
      assert.ok(await page.getByText('Schritt 2 · Passwort und Server').isVisible());
      assert.equal(await page.inputValue('#kv-setup-pw'), 'geheim-2');
      assert.equal((await service_accounts(t, NEW)).length, 1);
    },
  },
  {
    name: 'a connection test without answer counts as failed: done after the delay, and only one mailbox',
    async run(t) {
      const { page } = t;
      await sign_in_new(t);
      await fault(t, { path: 'accounts/*', method: 'POST', drop: true });
      await look_up(page, 'neu@web.de');
      await page.fill('#kv-setup-pw', 'geheim-1');
      await page.click('text=Verbindung herstellen');
      await page.getByText('Konto angelegt, aber Verbindungstest fehlgeschlagen: Netzwerkfehler').waitFor();
      assert.equal(await status_text(page), '✓Konto angelegt. Teste die Verbindung …');
      assert.ok(await page.locator('button:has-text("Verbinde")').isDisabled());
      await page.waitForSelector('text=Keine Nachrichten für dieses Postfach.');
      await clear_faults(t);
      assert.equal((await service_accounts(t, NEW)).length, 1);
    },
  },
  {
    name: 'edit: a preset, save, and the list shows the new threshold; a mailbox that is gone',
    async run(t) {
      const { page } = t;
      await open_mailboxes(t);
      const privat = page.locator(ROW('Privat'));
      assert.equal(await privat.locator('.kv-badge:has-text("AQ")').count(), 0);
      await privat.getByRole('button', { name: 'Bearbeiten' }).click();
      await page.waitForSelector('#kv-edit-label');
      assert.equal(await page.inputValue('#kv-edit-username'), 'mara.demo@web.de');
      assert.ok(await page.locator('#kv-edit-username').isDisabled());
      assert.equal(await page.getAttribute('#kv-edit-pw', 'placeholder'), '••••••••');
      assert.equal(await page.locator('.kv-mb-preset[aria-pressed="true"]').textContent(), 'Aus');
      await page.getByRole('button', { name: /^Streng/ }).click();
      assert.equal(await page.inputValue('#kv-edit-aq'), '85');
      assert.equal(await page.locator('.kv-mb-preset[aria-pressed="true"]').textContent(), 'Streng (85)');
      await page.fill('#kv-edit-qf', ' Kivora/Quarantäne ');
      await page.getByRole('button', { name: 'Speichern' }).click();
      await page.getByText('Änderungen gespeichert.').waitFor();
      assert.match(await page.locator('.kv-mb-footer').textContent(), /^Konto-ID \d+ · angelegt \d\d\.\d\d\.\d\d, \d\d:\d\d$/);

      await page.getByRole('button', { name: '← Zurück' }).click();
      await page.locator(`${ROW('Privat')} .kv-badge:has-text("AQ ≥ 85")`).waitFor();
      await page.reload();
      await to_mailboxes(page);
      await page.locator(`${ROW('Privat')} .kv-badge:has-text("AQ ≥ 85")`).waitFor();
      const saved = (await service_accounts(t, 'demo@kivora.example')).find((a) => a.label === 'Privat');
      assert.equal(saved.quarantine_folder, 'Kivora/Quarantäne');

      // Gone at the service while the list was shown.
      const id = Number(await page.locator(ROW('Arbeit')).getAttribute('data-account-id'));
      await fault(t, { path: `accounts/${id}`, method: 'GET', status: 404, body: '{"ok":false,"error":"not_found"}' });
      await page.locator(ROW('Arbeit')).getByRole('button', { name: 'Bearbeiten' }).click();
      await page.getByText('Postfach nicht gefunden.').waitFor();
      assert.equal(await page.locator('#kv-edit-label').count(), 0);
    },
  },
  {
    name: 'delete from the list asks with the list\'s text and marks the mailbox deleted',
    async run(t) {
      const { page } = t;
      await open_mailboxes(t);
      const arbeit = page.locator(ROW('Arbeit'));
      let question = answer_dialog(page, false);
      await arbeit.getByRole('button', { name: 'Löschen' }).click();
      assert.equal(
        await question,
        'Postfach "Arbeit" wirklich löschen?\nAlle synchronisierten Nachrichten dieses Postfachs bleiben in Kivoras Datenbank, aber es werden keine neuen mehr abgeholt. Die IMAP-Zugangsdaten werden gelöscht.',
      );
      assert.equal(await arbeit.locator('.kv-badge-clean').textContent(), 'aktiv');
      question = answer_dialog(page, true);
      await arbeit.getByRole('button', { name: 'Löschen' }).click();
      await question;
      await page.getByText('Arbeit: gelöscht.').waitFor();
      await arbeit.locator('.kv-badge-neutral:has-text("gelöscht")').waitFor();
      assert.equal((await service_accounts(t, 'demo@kivora.example')).find((a) => a.label === 'Arbeit').status, 'deleted');
    },
  },
  {
    name: 'screenshots: wizard and mailbox views at 900 px, light and dark',
    async run(t) {
      const { page } = t;
      await page.setViewportSize({ width: 900, height: 900 });
      await sign_in_new(t);
      await page.waitForSelector('#kv-setup-email');
      const shoot = (name) => shoot_schemes(t, `mailboxes-${name}`, { fullPage: true });
      await shoot('wizard-step1');
      await look_up(page, 'neu@firma-unbekannt.de');
      await page.fill('#kv-setup-host', 'mail.firma-unbekannt.invalid');
      await page.fill('#kv-setup-pw', 'x');
      await page.click('text=Verbindung herstellen');
      await page.getByText('Verbindungstest fehlgeschlagen').waitFor();
      await shoot('wizard-manual-failed');
      await page.waitForSelector('text=Keine Nachrichten für dieses Postfach.');
      await to_mailboxes(page);
      await page.getByRole('button', { name: '+ Neues Postfach' }).click();
      await look_up(page, 'neu@web.de');
      await shoot('wizard-found');
      await page.getByRole('button', { name: '← Zurück' }).click();
      await page.getByRole('button', { name: 'Abmelden' }).click();

      await open_mailboxes(t);
      await page.locator(ROW('Privat')).getByRole('button', { name: 'Test' }).click();
      await page.getByText('Privat: Verbindung OK.').waitFor();
      await shoot('list');
      await page.locator(ROW('Arbeit')).getByRole('button', { name: 'Bearbeiten' }).click();
      await page.waitForSelector('#kv-edit-label');
      await shoot('edit');
    },
  },
];
