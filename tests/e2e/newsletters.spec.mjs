// The newsletter view in Chromium against devservice: every unsubscribe outcome as the user sees it
// (text, badge and button after the reload), the free plan's monthly limit, the clean-up with its
// rule, and the warning before unsubscribing from a sender that also sends dangerous mail.
import assert from 'node:assert/strict';
import { answer_dialog, colours_settled, fault, live_text, open_nav, service, service_token, sign_in } from './demo-session.mjs';

export const needs = ['devservice'];

const ROW = (addr) => `.kv-nl-row[data-from="${addr}"]`;

/** Signs in through the sign-in view (the demo customer unless `email`) and opens the newsletter view. */
async function open_newsletters(t, email) {
  await sign_in(t, { email });
  await open_nav(t.page, 'Newsletter', '.kv-nl-row, .kv-empty:not([aria-busy])');
}

const notice = (page) => page.locator('[role="status"]').textContent();
const error = (page) => live_text(page);

/** The row's badges and first button, as the user reads them. */
async function row_state(page, addr) {
  const row = page.locator(ROW(addr));
  return {
    badges: await row.locator('.kv-badge').allTextContents(),
    first: (await row.locator('.kv-nl-buttons > .kv-btn').textContent()).trim(),
    disabled: await row.locator('.kv-nl-buttons > .kv-btn').isDisabled(),
  };
}

/** Waits until the reload after an action has shown the row in its new state. */
async function wait_row(page, addr, first) {
  await page.waitForFunction(
    ([sel, text]) => document.querySelector(sel)?.querySelector('.kv-nl-buttons > .kv-btn')?.textContent?.trim() === text,
    [ROW(addr), first],
  );
}

export const tests = [
  {
    name: 'unsubscribe outcomes: text, badge and button after the reload',
    async run(t) {
      const { page, context } = t;
      await open_newsletters(t);
      assert.equal(
        await page.locator('.kv-nl-info').textContent(),
        'ℹPro Absender einmal klicken — Kivora versucht die Abmeldung automatisch. Bei „Aktion nötig" öffnet sich die Abmelde-Seite im Browser.',
      );

      // Done by the service.
      assert.deepEqual(await row_state(page, 'news@ikea.com'), { badges: ['ungeprüft'], first: 'Abmelden', disabled: false });
      await page.locator(ROW('news@ikea.com')).getByRole('button', { name: 'Abmelden' }).click();
      await wait_row(page, 'news@ikea.com', '✓ Abgemeldet');
      assert.equal(await notice(page), '✓news@ikea.com: abgemeldet.');
      assert.deepEqual(await row_state(page, 'news@ikea.com'), { badges: ['abgemeldet'], first: '✓ Abgemeldet', disabled: true });

      // The service cannot send mail.
      await page.locator(ROW('newsletter@bahn.de')).getByRole('button', { name: 'Abmelden' }).click();
      await page.locator('[role="alert"] > div').waitFor();
      assert.equal(await error(page), '⚠SMTP im Server nicht konfiguriert — Mailto-Unsub nicht möglich.');
      assert.deepEqual((await row_state(page, 'newsletter@bahn.de')).badges, ['SMTP fehlt']);

      // The sender wants a confirmation in the browser: its page (devservice's demo page) opens.
      const popup = context.waitForEvent('page');
      await page.locator(ROW('newsletter@spiegel.de')).getByRole('button', { name: 'Abmelden' }).click();
      const demo = await popup;
      await demo.waitForLoadState();
      assert.match(demo.url(), new RegExp(`^${t.devservice.url}/demo/abmelden/[0-9a-f]+$`));
      assert.match(await demo.locator('h1').textContent(), /^Demo-Abmeldeseite$/);
      await wait_row(page, 'newsletter@spiegel.de', '↗ Abmelde-Seite');
      assert.equal(await notice(page), '✓newsletter@spiegel.de: Abmelde-Seite im Browser geöffnet — dort noch bestätigen.');
      assert.deepEqual((await row_state(page, 'newsletter@spiegel.de')).badges, ['Aktion nötig']);

      // Confirmed there; "↗ Abmelde-Seite" again before reloading: the service says it is done.
      await demo.getByRole('button', { name: 'Abmeldung bestätigen' }).click();
      await demo.getByText('✓ Abgemeldet.').waitFor();
      await demo.close();
      await page.locator(ROW('newsletter@spiegel.de')).getByRole('button', { name: '↗ Abmelde-Seite' }).click();
      await wait_row(page, 'newsletter@spiegel.de', '✓ Abgemeldet');
      assert.equal(await notice(page), '✓newsletter@spiegel.de: bereits abgemeldet.');

      // A dead link (this sender also has dangerous mail: the warning comes first), declined.
      await page.locator(ROW('deals@mega-deals-24.top')).getByRole('button', { name: 'Abmelden' }).click();
      const asked = answer_dialog(page, false);
      await page.getByRole('dialog').getByRole('button', { name: 'Trotzdem abmelden' }).click();
      assert.match(await asked, /^Absender deals@mega-deals-24\.top lässt sich nicht mehr regulär abmelden — die Abmelde-URL ist tot\.\n\nDirekt blockieren\?/);
      await page.waitForFunction(() => document.querySelector('[role="status"]')?.textContent?.includes('endpoints_dead'));
      assert.equal(await notice(page), '✓deals@mega-deals-24.top: Abmelden nicht möglich (endpoints_dead).');
      await page.waitForFunction((sel) => document.querySelector(sel)?.textContent?.includes('fehlgeschlagen'), ROW('deals@mega-deals-24.top'));
      assert.deepEqual(t.pageErrors, []);
    },
  },
  {
    name: "the free plan's monthly limit names the numbers and stays after the reload",
    async run(t) {
      const token = await service_token(t, 'neu@kivora.example');
      const acct = await service(t, 'POST', 'accounts', { token, body: { host: 'imap.web.de', username: 'neu@web.de', password: 'pw-123456' } });
      assert.equal(acct.status, 201, JSON.stringify(acct.body));
      for (let i = 0; i < 8; i++) await service(t, 'POST', `accounts/${acct.body.item.id}/pull`, { token });
      for (const a of ['newsletter@news.zalando.de', 'newsletter@heise.de', 'newsletter@spiegel.de', 'news@ikea.com', 'noreply@medium.com'])
        assert.ok((await service(t, 'POST', 'subscriptions/unsubscribe', { token, body: { from_addr: a } })).status < 400, a);

      const { page } = t;
      await open_newsletters(t, 'neu@kivora.example');
      const calls = [];
      page.on('requestfinished', (r) => {
        const path = new URL(r.url()).pathname.split('/v1/')[1];
        if (path && r.method() !== 'OPTIONS') calls.push(`${r.method()} ${path}`);
      });
      await page.locator(ROW('newsletter@bahn.de')).getByRole('button', { name: 'Abmelden' }).click();
      await page.locator('[role="alert"] > div').waitFor();
      await page.waitForLoadState('networkidle');
      // The reload (the list and the danger counts beside it) has ended.
      assert.deepEqual([calls[0], ...calls.slice(1, 3).sort()], ['POST subscriptions/unsubscribe', 'GET inbox/senders', 'GET subscriptions']);
      assert.equal(
        await error(page),
        '⚠Free-Plan-Limit erreicht: 5 von 5 Abmeldungen in diesem Monat verbraucht. Upgrade auf Solo/Plus/Pro (unbegrenzt) im „Konto"-Tab.',
      );
      assert.deepEqual((await row_state(page, 'newsletter@bahn.de')).badges, []);
    },
  },
  {
    name: 'delete all with the automatic rule; a failing clean-up shows an error',
    async run(t) {
      const { page } = t;
      await open_newsletters(t);
      const addr = 'newsletter@news.zalando.de';
      const asked = answer_dialog(page, true);
      await page.locator(ROW(addr)).getByRole('button', { name: 'Alle löschen' }).click();
      assert.equal(
        await asked,
        `1 Newsletter-Mail von ${addr} in den Papierkorb verschieben und künftige Mails dieses Absenders automatisch aussortieren?\n\nMails bleiben im IMAP-Papierkorb wiederherstellbar.`,
      );
      await page.locator(ROW(addr)).waitFor({ state: 'detached' });
      assert.equal(await notice(page), `✓${addr}: 1 verschoben · Auto-Regel aktiv`);
      const rules = await service(t, 'GET', 'rules', { token: await service_token(t) });
      assert.ok(rules.body.items.some((r) => r.kind === 'blacklist' && r.match_type === 'from_addr' && r.pattern === addr), JSON.stringify(rules.body));

      await fault(t, { path: 'subscriptions/purge', status: 500, body: '{"ok":false,"error":"internal_error"}' });
      const again = answer_dialog(page, true);
      await page.locator(ROW('noreply@medium.com')).getByRole('button', { name: 'Alle löschen' }).click();
      await again;
      await page.locator('[role="alert"] > div').waitFor();
      assert.equal(await error(page), '⚠Löschen fehlgeschlagen: internal_error');
      assert.equal(await page.locator('[role="status"]').count(), 0);
      assert.equal(await page.locator(ROW('noreply@medium.com')).count(), 1);
    },
  },
  {
    name: 'a newsletter with dangerous mail asks before anything is sent or opened, and offers the block',
    async run(t) {
      const { page, context } = t;
      await open_newsletters(t);
      const addr = 'news@praemien-club24.top';
      const row = page.locator(ROW(addr));
      assert.deepEqual(await row.locator('.kv-badge').allTextContents(), ['gefährliche Mails']);
      const sent = [];
      page.on('request', (r) => r.method() === 'POST' && sent.push(new URL(r.url()).pathname.split('/v1/')[1]));
      const popups = [];
      context.on('page', (p) => popups.push(p));

      await row.getByRole('button', { name: 'Abmelden' }).click();
      const dialog = page.getByRole('dialog', { name: 'Vorsicht: gefährliche Mails' });
      await dialog.waitFor();
      assert.match(await dialog.textContent(), /bestätigen dem Absender nur, dass deine Adresse gelesen wird/);
      assert.deepEqual(sent, []);

      // Going ahead: the service wants its page, which opens only now.
      const popup = context.waitForEvent('page');
      await dialog.getByRole('button', { name: 'Trotzdem abmelden' }).click();
      const demo = await popup;
      assert.deepEqual(sent, ['subscriptions/unsubscribe']);
      await demo.close();
      await wait_row(page, addr, '↗ Abmelde-Seite');

      // The page button asks again; this time the user blocks instead.
      await row.getByRole('button', { name: '↗ Abmelde-Seite' }).click();
      await dialog.getByRole('button', { name: 'Trotzdem öffnen' }).waitFor();
      await dialog.getByRole('button', { name: 'Blocken' }).click();
      await page.waitForFunction(() => document.querySelector('[role="status"]')?.textContent?.includes('blockiert'));
      assert.equal(await notice(page), `✓${addr}: blockiert (Regel angelegt).`);
      assert.deepEqual(sent, ['subscriptions/unsubscribe', 'inbox/senders/block']);
      assert.equal(popups.length, 1);

      // A clean newsletter is not asked about.
      const heise = context.waitForEvent('page');
      await page.locator(ROW('newsletter@heise.de')).getByRole('button', { name: '↗ Abmelde-Seite' }).click();
      await (await heise).close();
      assert.equal(await page.getByRole('dialog').count(), 0);
    },
  },
  {
    name: 'screenshots: newsletters with the danger warning, light and dark at 900 px',
    async run(t) {
      const { page } = t;
      await page.setViewportSize({ width: 900, height: 1200 });
      await open_newsletters(t);
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        await colours_settled(page);
        await page.screenshot({ path: t.out(`newsletters-${scheme}.png`), fullPage: true });
        await page.locator(ROW('news@praemien-club24.top')).getByRole('button', { name: 'Abmelden' }).click();
        await page.getByRole('dialog').waitFor();
        await colours_settled(page);
        await page.screenshot({ path: t.out(`newsletters-warning-${scheme}.png`) });
        await page.keyboard.press('Escape');
        await page.getByRole('dialog').waitFor({ state: 'detached' });
      }
    },
  },
];
