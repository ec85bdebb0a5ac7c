// The account page and the manual scanner in Chromium against devservice: the demo customers'
// plans, the host-only settings through the fake bridge, portal links, and the scanner's URL and
// mail roads, its daily limit and a failing service. Screenshots of both views in light and dark
// at 900 px go to test-results/e2e/.
import assert from 'node:assert/strict';
import { answer_dialog, fault, live_text, NAV, open_nav, service, service_token, shoot_schemes, sign_in, with_host } from './demo-session.mjs';

export const needs = ['devservice'];

/** Connects a mailbox for a customer who has none, so the sign-in lands on the main views. */
async function give_mailbox(t, email) {
  const res = await service(t, 'POST', 'accounts', {
    token: await service_token(t, email),
    body: { host: 'imap.example.org', port: 993, encryption: 'ssl', username: email, password: 'geheim-genug', label: 'Privat', folder: 'INBOX' },
  });
  assert.ok(res.status === 200 || res.status === 201, JSON.stringify(res.body));
}

const as_host = (t) => with_host(t, { settings: { kv_tour_seen: '1' } });
const sign_in_as = (t, email) => sign_in(t, { email, ready: NAV });
const open_account = (page) => open_nav(page, 'Konto', '.kv-acct-foot');
const text = (page, sel) => (/role="(alert|status)"/.test(sel) ? live_text(page, sel) : page.locator(sel).first().textContent());
const host_calls = (page, op) => page.evaluate((o) => window.__fakeHost.calls.filter((c) => c.op === o).map((c) => c.args), op);

/** What the account page shows, in the terms the tests compare. */
function account_facts(page) {
  return page.evaluate(() => {
    const q = (s) => document.querySelector(s);
    const qa = (s) => [...document.querySelectorAll(s)];
    const badge = q('.kv-acct-plan-row .kv-badge');
    return {
      name: q('.kv-acct-name')?.textContent,
      warning: qa('.kv-acct-verify').map((e) => e.textContent).join(''),
      plan: q('.kv-acct-plan-label')?.textContent,
      state: badge?.textContent,
      stateTone: badge ? [...badge.classList].find((c) => c.startsWith('kv-badge-') && c !== 'kv-badge-dot') : null,
      grace: q('.kv-acct-grace')?.textContent ?? null,
      upgrade: qa('button').some((b) => b.textContent === 'Auf Pro upgraden'),
      quota: q('.kv-acct-quota-line .kv-mono')?.textContent,
      limit: q('.kv-acct-limit')?.textContent ?? null,
      current: qa('.kv-acct-table thead th.is-current').map((e) => e.firstChild.textContent),
      footer: qa('.kv-acct-compare-foot button').map((e) => e.textContent),
      settings: !!q('#kv-poll-interval') || qa('.kv-acct-caption').some((e) => e.textContent === 'App-Einstellungen'),
      version: q('.kv-acct-foot .kv-subtle')?.textContent,
    };
  });
}

const grace_text = (days) => {
  const d = new Date();
  const g = new Date(Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate() + days));
  return `Läuft ab am ${g.getUTCDate()}.${g.getUTCMonth() + 1}.${g.getUTCFullYear()}.`;
};

/** The whole view at 900 px in both schemes (the content area scrolls, so the window grows to fit it). */
async function shoot(t, name) {
  const { page } = t;
  await page.setViewportSize({ width: 900, height: 900 });
  const height = await page.evaluate(() => document.querySelector('.kv-content').scrollHeight + 52);
  await page.setViewportSize({ width: 900, height: Math.max(900, height) });
  await shoot_schemes(t, name);
  await page.setViewportSize({ width: 1280, height: 900 });
}

export const tests = [
  {
    name: 'account page inside the host: plus plan, start at login, poll interval across a reload, portal, tour, sign-out',
    async run(t) {
      const { page } = t;
      await as_host(t);
      await sign_in_as(t, 'demo@kivora.example');
      await open_account(page);
      await page.waitForSelector('#kv-poll-interval');
      assert.deepEqual(await account_facts(page), {
        name: 'Mara Demo',
        warning: '',
        plan: 'Plus',
        state: 'aktiv',
        stateTone: 'kv-badge-clean',
        grace: null,
        upgrade: false,
        quota: '2 von 5',
        limit: null,
        current: ['Plus'],
        footer: [],
        settings: true,
        version: 'Kivora Desktop · Version 0.32.0',
      });
      assert.equal(await text(page, '.kv-acct-email'), 'demo@kivora.example');
      // The Linux wording, from the engine's own platform.
      assert.equal(await text(page, '#kv-acct-autostart-title'), 'Beim Anmelden automatisch starten');

      const toggle = page.getByRole('button', { name: 'Beim Anmelden automatisch starten' });
      assert.equal(await toggle.innerText(), 'Aktivieren');
      await toggle.click();
      await page.waitForFunction(() => document.querySelector('.kv-acct-toggle')?.textContent === 'Aktiv ✓');
      assert.match(await toggle.getAttribute('class'), /kv-btn-primary/);
      assert.deepEqual(await host_calls(page, 'autostart_set'), [{ enabled: true }]);

      await page.selectOption('#kv-poll-interval', { label: '5 Minuten' });
      assert.equal(await page.evaluate(() => window.__fakeHost.settings().kv_poll_interval_ms), '300000');

      await page.getByRole('button', { name: /^Plan und Rechnungen/ }).click();
      await page.waitForFunction(() => window.__fakeHost.calls.some((c) => c.op === 'open_external'));
      assert.deepEqual(await host_calls(page, 'open_external'), [{ url: `${t.devservice.url}/portal/plan` }]);

      await shoot(t, 'account-plus-host');

      // A restart of the program: the stored interval and the start-at-login entry are read back.
      await page.reload();
      await open_account(page);
      await page.waitForSelector('#kv-poll-interval');
      assert.equal(await page.inputValue('#kv-poll-interval'), '300000');
      assert.equal(await page.locator('.kv-acct-toggle').innerText(), 'Aktiv ✓');
      await page.locator('.kv-acct-toggle').click();
      await page.waitForFunction(() => document.querySelector('.kv-acct-toggle')?.textContent === 'Aktivieren');

      const dialog = answer_dialog(page);
      await page.getByRole('button', { name: 'Willkommens-Tour beim nächsten Start wieder anzeigen' }).click();
      assert.equal(await dialog, 'Willkommens-Tour wird beim nächsten App-Start wieder gezeigt.');
      assert.equal(await page.evaluate(() => 'kv_tour_seen' in window.__fakeHost.settings()), false);

      await page.locator('.kv-acct-foot').getByRole('button', { name: 'Abmelden' }).click();
      await page.waitForSelector('#kv-email');
    },
  },
  {
    name: 'account page: a failing change of start at login keeps the state and says why',
    async run(t) {
      const { page } = t;
      await with_host(t, { settings: { kv_tour_seen: '1' }, autostartError: 'Autostart-Ordner nicht beschreibbar' });
      await sign_in_as(t, 'demo@kivora.example');
      await open_account(page);
      await page.locator('.kv-acct-toggle').click();
      await page.waitForSelector('[role="alert"] > div');
      assert.equal(await text(page, '[role="alert"]'), '⚠Autostart-Änderung fehlgeschlagen: Autostart-Ordner nicht beschreibbar');
      assert.equal(await page.locator('.kv-acct-toggle').innerText(), 'Aktivieren');
    },
  },
  {
    name: 'account page in a browser: free, canceled and unconfirmed customers; portal links open a new window',
    async run(t) {
      const { page, context } = t;
      await give_mailbox(t, 'neu@kivora.example');
      await give_mailbox(t, 'wechsel@kivora.example');
      const expected = {
        'neu@kivora.example': {
          plan: 'Free', state: 'aktiv', stateTone: 'kv-badge-clean', grace: null, upgrade: true, quota: '1 von 1',
          limit: 'Plan-Limit erreicht — für weitere Postfächer bitte upgraden.', current: ['Free'],
          footer: ['Auf Solo (5 €/Mo) oder Plus/Pro upgraden'], warning: '',
        },
        'gekuendigt@kivora.example': {
          plan: 'Solo', state: 'gekündigt', stateTone: 'kv-badge-dangerous', grace: grace_text(14), upgrade: true, quota: '1 von 1',
          limit: 'Plan-Limit erreicht — für weitere Postfächer bitte upgraden.', current: ['Solo'], footer: [], warning: '',
        },
        'wechsel@kivora.example': {
          plan: 'Testphase', state: 'Testphase', stateTone: 'kv-badge-suspicious', grace: null, upgrade: true, quota: '1 von 1',
          limit: 'Plan-Limit erreicht — für weitere Postfächer bitte upgraden.', current: [], footer: [],
          warning: '⚠E-Mail-Adresse noch nicht bestätigt. Prüfe dein Postfach nach der Bestätigungs-Mail.',
        },
      };
      for (const [email, want] of Object.entries(expected)) {
        await sign_in_as(t, email);
        await open_account(page);
        const facts = await account_facts(page);
        assert.equal(facts.settings, false, 'no app settings outside the host');
        for (const [k, v] of Object.entries(want)) assert.deepEqual(facts[k], v, `${email}: ${k}`);
        if (email === 'neu@kivora.example') await shoot(t, 'account-free-browser');
        if (email === 'gekuendigt@kivora.example') {
          const popup = context.waitForEvent('page');
          await page.getByRole('button', { name: /^Alle App-Zugänge/ }).click();
          const opened = await popup;
          assert.equal(opened.url(), `${t.devservice.url}/portal/devices`);
          assert.equal(await opened.evaluate(() => window.opener), null);
          await opened.close();
        }
        await page.locator('.kv-acct-foot').getByRole('button', { name: 'Abmelden' }).click();
        await page.waitForSelector('#kv-email');
      }
    },
  },
  {
    name: 'account page: a refused customer call leaves only the title and its error',
    async run(t) {
      const { page } = t;
      await sign_in_as(t, 'demo@kivora.example');
      await fault(t, { path: 'me', method: 'GET', status: 503, body: '<html>busy</html>' });
      await page.getByRole('tab', { name: 'Konto', exact: true }).click();
      await page.waitForSelector('[role="alert"] > div');
      assert.equal(await text(page, '[role="alert"]'), '⚠Konto-Daten nicht ladbar (HTTP 503)');
      assert.equal(await page.locator('.kv-acct-card').count(), 0);
      assert.equal(await page.locator('.kv-acct-foot').count(), 0);
    },
  },
  {
    name: 'scanner: a phishing link and a harmless one, a mail snippet, the checks, the quota running out',
    async run(t) {
      const { page } = t;
      await sign_in_as(t, 'demo@kivora.example');
      await open_nav(page, 'Scanner', '.kv-scan-form');
      await page.waitForSelector('.kv-count');
      assert.equal(await text(page, '.kv-count'), '8 von 100 Scans heute übrig');
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'kv-scan-url', 'the URL field has the focus');

      const scan = async () => {
        await page.getByRole('button', { name: 'Prüfen' }).click();
        await page.waitForSelector('.kv-scan-result, [role="alert"]');
      };
      const url = async (value) => {
        await page.fill('#kv-scan-url', value);
        await scan();
      };

      await url('  http://192.168.4.20/paypal/login  ');
      assert.match(await text(page, '.kv-scan-result .kv-badge'), /^gefährlich· Score \d+$/);
      assert.ok((await page.locator('.kv-scan-reason').count()) > 0);
      assert.equal(await text(page, '.kv-count'), '7 von 100 Scans heute übrig');
      await shoot(t, 'scanner-dangerous');

      await url('https://www.sparkasse.de/');
      assert.match(await text(page, '.kv-scan-result .kv-badge'), /^sauber/);
      assert.equal(await text(page, '.kv-count'), '6 von 100 Scans heute übrig');

      // Refused before sending: nothing is counted.
      for (const bad of ['ftp://files.example/x', 'HTTPS://WWW.SPARKASSE.DE/']) {
        await url(bad);
        assert.equal(await text(page, '[role="alert"]'), '⚠Bitte eine vollständige URL (https://…) eingeben.');
        assert.equal(await page.locator('.kv-scan-result').count(), 0);
      }

      // The mail mode keeps its own values; the URL typed before is there again afterwards.
      await page.getByRole('tab', { name: 'E-Mail' }).click();
      assert.equal(await page.locator('[role="alert"]').count(), 0, 'switching clears the error');
      await page.fill('#kv-scan-body', '   ');
      await scan();
      assert.equal(await text(page, '[role="alert"]'), '⚠Bitte Betreff oder Body angeben.');
      await page.fill('#kv-scan-from', 'service@paypa1-secure.top');
      await page.fill('#kv-scan-subject', 'Konto gesperrt');
      await page.fill('#kv-scan-body', 'Bitte bestätigen Sie sofort Ihr Passwort: http://10.0.0.1/login\n');
      await page.check('text=Deep-Scan');
      const sent = page.waitForRequest((r) => r.url().endsWith('/scan/email'));
      await scan();
      assert.deepEqual(JSON.parse((await sent).postData()), {
        subject: 'Konto gesperrt',
        body: 'Bitte bestätigen Sie sofort Ihr Passwort: http://10.0.0.1/login\n',
        from_addr: 'service@paypa1-secure.top',
        deep: true,
      });
      assert.match(await text(page, '.kv-scan-result .kv-badge'), /^gefährlich/);
      assert.ok(await page.locator('.kv-scan-key', { hasText: 'llm_analysis' }).count());
      await shoot(t, 'scanner-mail');
      await page.getByRole('tab', { name: 'URL' }).click();
      assert.equal(await page.inputValue('#kv-scan-url'), 'HTTPS://WWW.SPARKASSE.DE/');
      assert.equal(await page.locator('.kv-scan-result').count(), 0, 'switching removes the result');

      // A service failure with an HTML page, then the rest of the day's scans and the limit.
      await fault(t, { path: 'scan/url', method: 'POST', status: 500, body: '<html><body>Internal Server Error</body></html>' });
      await url('https://www.example.org/');
      assert.equal(await text(page, '[role="alert"]'), '⚠Serverfehler (HTTP 500)');
      assert.equal(await text(page, '.kv-count'), '5 von 100 Scans heute übrig');
      for (let left = 4; left >= 0; left--) {
        await url(`https://www.example.org/${left}`);
        assert.equal(await text(page, '.kv-count'), `${left} von 100 Scans heute übrig`);
      }
      await url('https://www.example.org/zu-viel');
      assert.equal(await text(page, '[role="alert"]'), '⚠Tages-Quota verbraucht. Bitte morgen erneut.');
      assert.equal(await text(page, '.kv-count'), '0 von 100 Scans heute übrig');
      assert.equal(await page.inputValue('#kv-scan-url'), 'https://www.example.org/zu-viel', 'the entry stays for another try');
    },
  },
  {
    name: 'scanner: no deep scan on the free plan, said with the service\'s reason',
    async run(t) {
      const { page } = t;
      await give_mailbox(t, 'neu@kivora.example');
      await sign_in_as(t, 'neu@kivora.example');
      await open_nav(page, 'Scanner', '.kv-scan-form');
      await page.waitForSelector('.kv-count');
      await page.getByRole('tab', { name: 'E-Mail' }).click();
      await page.fill('#kv-scan-subject', 'Ihre Rechnung 4711');
      await page.check('text=Deep-Scan');
      await page.getByRole('button', { name: 'Prüfen' }).click();
      await page.waitForSelector('[role="alert"] > div');
      assert.equal(await text(page, '[role="alert"]'), '⚠Serverfehler (HTTP 403): Deep-Scan ist in deinem Plan nicht enthalten.');
      assert.equal(await text(page, '.kv-count'), '10 von 10 Scans heute übrig');
      await page.uncheck('text=Deep-Scan');
      await page.getByRole('button', { name: 'Prüfen' }).click();
      await page.waitForSelector('.kv-scan-result');
      assert.match(await text(page, '.kv-scan-result .kv-badge'), /^sauber/);
      assert.equal(await text(page, '.kv-count'), '9 von 10 Scans heute übrig');
    },
  },
];
