// Shell views in Chromium without a service: host-only paths through a fake bridge, and the
// screenshots of the signed-out views, the tour and the update banner in both schemes.
import assert from 'node:assert/strict';
import { fake_host_script } from './shell-fake-host.mjs';

const SERVICE_PATH = '/wp-json/solvane-kivora/v1/';

async function with_host(t, opts = {}) {
  await t.context.addInitScript(fake_host_script, {
    serviceBaseUrl: `${t.appUrl}${SERVICE_PATH}`,
    portalBaseUrl: t.appUrl,
    ...opts,
  });
}

const host_calls = (page, op) => page.evaluate((o) => window.__fakeHost.calls.filter((c) => c.op === o).length, op);

/** Answers the few service calls a signed-in shell makes, so the tour can be shown without a service. */
async function fake_signed_in_service(t) {
  await t.page.route(`**${SERVICE_PATH}**`, (route) => {
    const path = new URL(route.request().url()).pathname.slice(SERVICE_PATH.length);
    const json = (body) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
    if (path === 'me') return json({ ok: true, customer: { email: 'demo@kivora.example', name: 'Demo' } });
    if (path === 'accounts') return json({ ok: true, items: [{ id: 1, label: 'Demo', host: 'imap.example', status: 'active' }] });
    return json({ ok: true, items: [], total: 0 });
  });
}

const banner_text = (page) => page.locator('.kv-update-text').innerText();

export const tests = [
  {
    name: 'update banner: offer, progress figures, install phase',
    async run(t) {
      await with_host(t, {
        update: { available: true, version: '0.33.0', currentVersion: '0.32.0', rawJson: {}, rid: 3 },
        installEvents: [
          { event: 'Started', data: { contentLength: 1000 } },
          { event: 'Progress', data: { chunkLength: 400 } },
          { event: 'Progress', data: { chunkLength: 599 } },
          { event: 'Finished', data: {} },
        ],
        installStepMs: 400,
      });
      await t.page.goto(`${t.appUrl}/`);
      await t.page.waitForSelector('.kv-update-banner');
      assert.equal(await banner_text(t.page), 'Version 0.33.0 verfügbar (installiert: 0.32.0).');
      assert.equal(await t.page.getAttribute('button:has-text("Später")', 'title'), 'Bis zum nächsten App-Start ausblenden');
      await t.page.click('text=Update installieren');
      await t.page.waitForFunction(() => document.querySelector('.kv-update-text')?.textContent === 'Lade Update herunter … 40 %');
      assert.equal(await t.page.locator('.kv-update-banner button').count(), 0);
      await t.page.waitForFunction(() => document.querySelector('.kv-update-text')?.textContent === 'Lade Update herunter … 100 %');
      await t.page.waitForFunction(
        () => document.querySelector('.kv-update-text')?.textContent === 'Installiere Update … App startet gleich neu.',
      );
      const install = await t.page.evaluate(() => window.__fakeHost.calls.find((c) => c.op === 'update_install'));
      assert.deepEqual(install.args, { rid: 3 });
    },
  },
  {
    name: 'update banner: a failed install shows the message box and offers the same update again',
    async run(t) {
      await with_host(t, {
        update: { available: true, version: '0.33.0', currentVersion: '', rawJson: {}, rid: 5 },
        installEvents: [{ event: 'Started', data: {} }],
        installStepMs: 300,
        installError: 'Signatur ungültig',
      });
      const dialogs = [];
      t.page.on('dialog', (d) => {
        dialogs.push(d.message());
        void d.accept();
      });
      await t.page.goto(`${t.appUrl}/`);
      await t.page.waitForSelector('.kv-update-banner');
      assert.equal(await banner_text(t.page), 'Version 0.33.0 verfügbar.');
      await t.page.click('text=Update installieren');
      // Without a package size there is no percentage.
      await t.page.waitForFunction(() => document.querySelector('.kv-update-text')?.textContent === 'Lade Update herunter … ');
      await t.page.waitForSelector('text=Update installieren');
      assert.deepEqual(dialogs, ['Update fehlgeschlagen: Signatur ungültig']);
      await t.page.click('text=Update installieren');
      await t.page.waitForFunction(() => window.__fakeHost.calls.filter((c) => c.op === 'update_install').length === 2);
      assert.equal(await host_calls(t.page, 'update_query'), 1, 'the retry uses the pending update');
      await t.page.waitForSelector('text=Update installieren');
      await t.page.click('text=Später');
      assert.equal(await t.page.locator('.kv-update-banner').count(), 0);
      await t.page.reload();
      await t.page.waitForSelector('.kv-update-banner');
    },
  },
  {
    name: 'a reset link the program was started with opens the reset view prefilled; a second link replaces it',
    async run(t) {
      await with_host(t, { pendingLink: 'kivora://reset?token=Start_Token-1#frag' });
      await t.page.goto(`${t.appUrl}/`);
      await t.page.waitForSelector('#kv-rp-token');
      assert.equal(await t.page.inputValue('#kv-rp-token'), 'Start_Token-1');
      assert.equal(await t.page.evaluate(() => document.activeElement?.id), 'kv-rp-token');
      await t.page.evaluate(() => window.__fakeHost.emit('deep-link-url', 'kivora://verify/?token=ignored'));
      await t.page.evaluate(() => window.__fakeHost.emit('deep-link-url', 'kivora://RESET?token=second'));
      await t.page.waitForFunction(() => document.querySelector('#kv-rp-token')?.value === 'second');
      await t.page.click('text=Zurück zur Anmeldung');
      await t.page.waitForSelector('#kv-email');
      assert.equal(await host_calls(t.page, 'pending_deep_link'), 1);
    },
  },
  {
    name: 'outside the host no update is looked for and no link is taken',
    async run(t) {
      await t.page.goto(`${t.appUrl}/`);
      await t.page.waitForSelector('#kv-email');
      assert.equal(await t.page.locator('.kv-update-banner').count(), 0);
      assert.equal(await t.page.evaluate(() => document.activeElement?.id), 'kv-email');
      assert.deepEqual(t.pageErrors, []);
    },
  },
  {
    name: 'screenshots: sign-in, registration, reset, tour and update banner in light and dark',
    async run(t) {
      await with_host(t, {
        update: { available: true, version: '0.33.0', currentVersion: '0.32.0', rawJson: {}, rid: 1 },
        settings: {},
      });
      await fake_signed_in_service(t);
      const shots = [];
      for (const scheme of ['light', 'dark']) {
        await t.page.emulateMedia({ colorScheme: scheme });
        await t.page.evaluate(() => sessionStorage.clear()).catch(() => undefined);
        await t.page.goto(`${t.appUrl}/`);
        await t.page.waitForSelector('#kv-email');
        await t.page.evaluate(() => document.fonts.ready);
        const shot = async (name) => {
          const path = t.out(`shell-${name}-${scheme}.png`);
          await t.page.screenshot({ path });
          shots.push(path);
        };
        await shot('signin');
        await t.page.click('text=Jetzt kostenlos anlegen');
        await t.page.fill('#kv-reg-email', 'neu@example.org');
        await t.page.fill('#kv-reg-pw', 'kurz');
        await t.page.fill('#kv-reg-pw2', 'kurz');
        await t.page.press('#kv-reg-pw2', 'Enter');
        await t.page.waitForSelector('[role="alert"] > div');
        await shot('register');
        await t.page.click('text=Zur Anmeldung');
        await t.page.click('text=Reset-Code einlösen');
        await t.page.waitForSelector('#kv-rp-token');
        await shot('reset');
        // Signed in: the tour over the shell, then the banner alone.
        await t.page.evaluate(() => {
          window.kivoraHost.invoke('settings_put', { key: 'kv_access_token', value: 'A' });
          window.kivoraHost.invoke('settings_put', { key: 'kv_refresh_token', value: 'R' });
        });
        await t.page.reload();
        await t.page.waitForSelector('.kv-modal');
        await shot('tour');
        await t.page.click('text=Überspringen');
        await t.page.waitForSelector('.kv-modal', { state: 'detached' });
        await shot('banner');
      }
      console.log(`     screenshots: ${shots.length} in test-results/e2e/shell-*.png`);
    },
  },
];
