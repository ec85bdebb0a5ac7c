// Accessibility audit: axe-core (from node_modules, injected into the page; no network) over every
// view and state a user can reach, in the light and the dark scheme, against devservice. Fails on
// any serious or critical violation of the WCAG 2.1 A/AA rules; lesser findings are printed.
//
// The table VIEWS is the whole audit: one row per (view, state) with the steps that reach it.
// A new view is one more row. The page runs with the fake host bridge so that host-only states
// (a link the program was started with, an update offer) are reachable too. The table MODALS holds
// every modal dialog; each is checked for a page behind it that neither Tab nor a screen reader
// reaches, for Tab staying inside, and for Escape closing it and giving the focus back.
//
//   node tests/e2e/run.mjs a11y            every row
//   node tests/e2e/run.mjs "a11y: inbox"   the rows whose name contains the filter
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fault, ROWS } from './demo-session.mjs';
import { fake_host_script } from './shell-fake-host.mjs';

export const needs = ['devservice'];

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];
const FAILING = new Set(['serious', 'critical']);
const DEMO = { email: 'demo@kivora.example', password: 'Kivora-Demo-2026' };
const UPDATE = { available: true, version: '0.33.0', currentVersion: '0.32.0', rawJson: {}, rid: 1 };

/** Starts the page as the program would: fake host, its settings, optionally a pending link or an update. */
async function start(t, { settings = { kv_tour_seen: '1' }, pendingLink, update, installEvents } = {}) {
  await t.context.addInitScript(fake_host_script, {
    serviceBaseUrl: t.devservice.base,
    portalBaseUrl: t.devservice.url,
    settings,
    pendingLink,
    update,
    installEvents,
  });
  await t.page.goto(`${t.devservice.url}/`);
}

async function signed_out(t, opts) {
  await start(t, opts);
  await t.page.waitForSelector('#kv-email');
}

/** The next call to `path` (any method) waits a minute: long past the audit of the state before it. */
const hold = (t, path) => fault(t, { path, count: 1, delay_ms: 60000 });

async function signed_in(t, opts, email = DEMO.email) {
  await signed_out(t, opts);
  await t.page.fill('#kv-email', email);
  await t.page.fill('#kv-pw', DEMO.password);
  await t.page.press('#kv-pw', 'Enter');
  await t.page.waitForSelector('.kv-topbar-signout');
}

async function inbox(t, opts) {
  await signed_in(t, opts);
  await t.page.waitForSelector(ROWS);
}

/** Loads the "Arbeit" mailbox with the next inbox answer replaced by `reply`. */
async function inbox_answer(t, reply) {
  await inbox(t);
  await fault(t, { path: 'inbox/messages', method: 'GET', count: 1, ...reply });
  await t.page.getByRole('tab', { name: 'Arbeit' }).click();
}

async function nav(t, label, ready) {
  await inbox(t);
  await t.page.getByRole('tab', { name: label, exact: true }).click();
  await t.page.waitForSelector(ready);
}

/** A service call as the demo customer, outside the page (to set a state up). */
async function as_demo(t, method, path, body) {
  const call = async (m, p, b, token) => {
    const headers = { ...(b ? { 'Content-Type': 'application/json' } : {}), ...(token ? { Authorization: `Bearer ${token}` } : {}) };
    const res = await fetch(`${t.devservice.base}${p}`, { method: m, headers, body: b ? JSON.stringify(b) : undefined });
    return { status: res.status, body: await res.json().catch(() => null) };
  };
  const login = await call('POST', 'mobile/login', { ...DEMO, platform: 'web', device_name: 'a11y' });
  return call(method, path, body, login.body.access_token);
}

export const VIEWS = [
  { view: 'sign-in', state: 'empty form', setup: signed_out },
  {
    view: 'sign-in',
    state: 'wrong password',
    async setup(t) {
      await signed_out(t);
      await t.page.fill('#kv-email', DEMO.email);
      await t.page.fill('#kv-pw', 'falsch-falsch');
      await t.page.press('#kv-pw', 'Enter');
      await t.page.waitForSelector('[role="alert"] > div');
    },
  },
  {
    view: 'registration',
    state: 'field errors',
    async setup(t) {
      await signed_out(t);
      await t.page.click('text=Jetzt kostenlos anlegen');
      await t.page.fill('#kv-reg-email', 'neu@example.org');
      await t.page.fill('#kv-reg-pw', 'kurz');
      await t.page.fill('#kv-reg-pw2', 'kurz');
      await t.page.press('#kv-reg-pw2', 'Enter');
      await t.page.waitForSelector('[role="alert"] > div');
    },
  },
  {
    view: 'registration',
    state: 'done, check your mailbox',
    async setup(t) {
      await signed_out(t);
      await t.page.click('text=Jetzt kostenlos anlegen');
      await t.page.fill('#kv-reg-email', 'neu-a11y@example.org');
      await t.page.fill('#kv-reg-pw', 'Ein-langes-Passwort-1');
      await t.page.fill('#kv-reg-pw2', 'Ein-langes-Passwort-1');
      await t.page.check('input[type=checkbox]');
      await t.page.press('#kv-reg-pw2', 'Enter');
      await t.page.waitForSelector('text=Prüfe dein Postfach');
    },
  },
  {
    view: 'forgot password',
    state: 'mail sent',
    async setup(t) {
      await signed_out(t);
      await t.page.click('text=Passwort vergessen');
      await t.page.fill('#kv-fp-email', DEMO.email);
      await t.page.press('#kv-fp-email', 'Enter');
      await t.page.waitForSelector('text=Mail unterwegs');
    },
  },
  {
    view: 'forgot password',
    state: 'form',
    async setup(t) {
      await signed_out(t);
      await t.page.click('text=Passwort vergessen');
      await t.page.waitForSelector('input[type=email]');
    },
  },
  {
    view: 'reset',
    state: 'from a link',
    async setup(t) {
      await start(t, { settings: {}, pendingLink: 'kivora://reset?token=abc' });
      await t.page.waitForSelector('#kv-rp-token');
    },
  },
  {
    view: 'verification',
    state: 'verifying',
    async setup(t) {
      await hold(t, 'verify-email');
      t.page.on('dialog', (d) => void d.accept()); // "Diesen Bestätigungslink öffnen …?"
      await start(t, { settings: {}, pendingLink: 'kivora://verify?token=slow' });
      await t.page.waitForSelector('text=Verifiziere …');
    },
  },
  {
    view: 'verification',
    state: 'failed',
    async setup(t) {
      t.page.on('dialog', (d) => void d.accept()); // "Diesen Bestätigungslink öffnen …?"
      await start(t, { settings: {}, pendingLink: 'kivora://verify?token=unknown' });
      await t.page.waitForSelector('text=Zur Anmeldung');
    },
  },
  {
    view: 'verification',
    state: 'verified, please sign in',
    async setup(t) {
      await fault(t, { path: 'verify-email', method: 'POST', count: 1, status: 200, body: JSON.stringify({ ok: true, email: DEMO.email }) });
      t.page.on('dialog', (d) => void d.accept()); // "Diesen Bestätigungslink öffnen …?"
      await start(t, { settings: {}, pendingLink: 'kivora://verify?token=ok' });
      await t.page.waitForSelector('text=Zur Anmeldung');
    },
  },
  {
    view: 'tour',
    state: 'first step',
    async setup(t) {
      await signed_in(t, { settings: {} });
      await t.page.waitForSelector('.kv-modal');
    },
  },
  {
    view: 'tour',
    state: 'last step',
    async setup(t) {
      await signed_in(t, { settings: {} });
      while (await t.page.getByRole('button', { name: 'Weiter →' }).count()) await t.page.getByRole('button', { name: 'Weiter →' }).click();
      await t.page.getByRole('button', { name: "Los geht's" }).waitFor();
    },
  },
  {
    view: 'top bar',
    state: 'the "Mehr" menu open in a narrow window',
    async setup(t) {
      await t.page.setViewportSize({ width: 720, height: 900 });
      await inbox(t);
      await t.page.locator('.kv-nav-more').click();
      await t.page.waitForSelector('[role="menu"]');
    },
  },
  {
    view: 'first mailbox',
    state: 'customer without a mailbox',
    async setup(t) {
      await signed_in(t, undefined, 'neu@kivora.example');
      await t.page.getByRole('button', { name: 'Später einrichten' }).waitFor();
    },
  },
  {
    view: 'first mailbox',
    state: 'server by hand, created but the test failed',
    async setup(t) {
      await signed_in(t, undefined, 'neu@kivora.example');
      await t.page.fill('#kv-setup-email', 'neu@firma-unbekannt.de');
      await t.page.press('#kv-setup-email', 'Enter');
      await t.page.fill('#kv-setup-host', 'mail.firma-unbekannt.invalid');
      await t.page.fill('#kv-setup-pw', 'geheim-1');
      await t.page.press('#kv-setup-pw', 'Enter');
      await t.page.waitForSelector('[role="alert"] > div');
    },
  },
  {
    view: 'first mailbox',
    state: 'server found',
    async setup(t) {
      await signed_in(t, undefined, 'neu@kivora.example');
      await t.page.fill('#kv-setup-email', 'neu@web.de');
      await t.page.press('#kv-setup-email', 'Enter');
      await t.page.waitForSelector('.kv-wizard-found');
    },
  },
  { view: 'inbox', state: 'demo mailbox', setup: inbox },
  {
    view: 'inbox',
    state: 'chips on',
    async setup(t) {
      await inbox(t);
      const chips = t.page.locator('.kv-page-head .kv-toggle-chip');
      assert.ok((await chips.count()) > 0, 'the demo mailbox offers a chip');
      for (let i = 0; i < (await chips.count()); i++) await chips.nth(i).click();
      await t.page.waitForSelector('.kv-msg--revealed');
    },
  },
  {
    view: 'inbox',
    state: 'no mailbox yet (set-up skipped)',
    async setup(t) {
      await signed_in(t, undefined, 'neu@kivora.example');
      await t.page.getByRole('button', { name: 'Später einrichten' }).click();
      await t.page.waitForSelector('text=Noch kein Postfach verbunden.');
    },
  },
  {
    view: 'inbox',
    state: 'empty mailbox',
    async setup(t) {
      await inbox_answer(t, { status: 200, body: JSON.stringify({ ok: true, items: [], total: 0 }) });
      await t.page.waitForSelector('.kv-empty');
    },
  },
  {
    view: 'inbox',
    state: 'service error',
    async setup(t) {
      await inbox_answer(t, { status: 500, body: '<html>oops</html>' });
      await t.page.waitForSelector('[role="alert"] > div');
    },
  },
  {
    view: 'inbox',
    state: 'update banner',
    async setup(t) {
      await inbox(t, { update: UPDATE });
      await t.page.waitForSelector('.kv-update-banner');
    },
  },
  {
    view: 'inbox',
    state: 'update banner while downloading',
    async setup(t) {
      const installEvents = [
        { event: 'Started', data: { contentLength: 1000 } },
        { event: 'Progress', data: { chunkLength: 400 } },
      ];
      await inbox(t, { update: UPDATE, installEvents });
      await t.page.getByRole('button', { name: 'Update installieren' }).click();
      await t.page.waitForSelector('.kv-update-text:text-is("Lade Update herunter … 40 %")');
    },
  },
  {
    view: 'inbox',
    state: 'mailbox health warning',
    async setup(t) {
      const work = (await as_demo(t, 'GET', 'accounts')).body.items.find((a) => a.label === 'Arbeit');
      await as_demo(t, 'PATCH', `accounts/${work.id}`, { password: 'falsch' });
      await as_demo(t, 'POST', `accounts/${work.id}/test`);
      await inbox(t);
      await t.page.getByRole('tab', { name: /Arbeit/ }).click();
      await t.page.waitForSelector('.kv-mailbox-health');
      await t.page.waitForSelector(ROWS);
    },
  },
  {
    view: 'message detail',
    state: 'dangerous mail',
    async setup(t) {
      await inbox(t);
      await t.page.locator(`${ROWS}:has(.kv-badge-dangerous)`).first().click();
      await t.page.waitForSelector('.kv-verdict-card');
    },
  },
  {
    view: 'message detail',
    state: 'AI rating with feedback buttons',
    async setup(t) {
      await inbox(t);
      const id = await t.page.evaluate(async (base) => {
        const auth = { Authorization: `Bearer ${window.__fakeHost.settings().kv_access_token}` };
        const accounts = await (await fetch(`${base}accounts`, { headers: auth })).json();
        for (const a of accounts.items) {
          const list = await (await fetch(`${base}inbox/messages?account_id=${a.id}&per_page=25&page=1`, { headers: auth })).json();
          const hit = list.items.find((m) => JSON.stringify(m.scan_reasons).includes('llm_analysis'));
          if (hit) return { id: hit.id, label: a.label };
        }
        return null;
      }, t.devservice.base);
      assert.ok(id, 'the demo data holds a mail rated by the AI');
      await t.page.getByRole('tab', { name: id.label }).click();
      await t.page.locator(`${ROWS}[data-message-id="${id.id}"] .kv-msg-open`).click();
      await t.page.waitForSelector('.kv-ai-card');
    },
  },
  { view: 'account', state: 'plus plan', setup: (t) => nav(t, 'Konto', '.kv-acct-foot') },
  {
    view: 'account',
    state: 'canceled plan',
    async setup(t) {
      await signed_in(t, undefined, 'gekuendigt@kivora.example');
      await t.page.getByRole('tab', { name: 'Konto', exact: true }).click();
      await t.page.waitForSelector('.kv-acct-foot');
    },
  },
  {
    view: 'scanner',
    state: 'mail form',
    async setup(t) {
      await nav(t, 'Scanner', '.kv-scan-form');
      await t.page.getByRole('tab', { name: 'E-Mail' }).click();
      await t.page.waitForSelector('#kv-scan-body');
    },
  },
  { view: 'scanner', state: 'empty form', setup: (t) => nav(t, 'Scanner', '.kv-scan-form') },
  {
    view: 'scanner',
    state: 'a dangerous link checked',
    async setup(t) {
      await nav(t, 'Scanner', '.kv-scan-form');
      await t.page.fill('#kv-scan-url', 'http://192.168.4.20/paypal/login');
      await t.page.getByRole('button', { name: 'Prüfen' }).click();
      await t.page.waitForSelector('.kv-scan-result');
    },
  },
  {
    view: 'mailboxes',
    state: 'a failed test in a row and a threshold badge',
    async setup(t) {
      await nav(t, 'Postfächer', '.kv-mb-row');
      await as_demo(t, 'PATCH', 'accounts/1', { host: 'imap.web.invalid' });
      await t.page.locator('.kv-mb-row').first().getByRole('button', { name: 'Test' }).click();
      await t.page.waitForSelector('.kv-mb-test-err');
    },
  },
  {
    view: 'mailboxes',
    state: 'edit face',
    async setup(t) {
      await nav(t, 'Postfächer', '.kv-mb-row');
      await t.page.locator('.kv-mb-row').nth(1).getByRole('button', { name: 'Bearbeiten' }).click();
      await t.page.waitForSelector('#kv-edit-aq');
    },
  },
  { view: 'rules', state: 'demo rules', setup: (t) => nav(t, 'Regeln', 'form') },
  {
    view: 'rules',
    state: 'a refused rule and the purge warning',
    async setup(t) {
      await nav(t, 'Regeln', 'form');
      await t.page.selectOption('#kv-rule-kind', 'blacklist');
      await t.page.selectOption('#kv-rule-action', 'purge');
      await t.page.fill('#kv-rule-pattern', 'spam@example.org');
      await fault(t, { path: 'rules', method: 'POST', count: 1, status: 400, body: JSON.stringify({ ok: false, error: 'empty_pattern' }) });
      await t.page.press('#kv-rule-pattern', 'Enter');
      await t.page.waitForSelector('[role="alert"] > div');
    },
  },
  {
    view: 'action history',
    state: 'a failed undo',
    async setup(t) {
      await nav(t, 'Aktionen', '[data-action-id]');
      await fault(t, { path: 'actions/*', method: 'POST', count: 1, status: 409, body: JSON.stringify({ ok: false, error: 'target_uid_unknown' }) });
      t.page.once('dialog', (d) => void d.accept());
      await t.page.getByRole('button', { name: '↶ Rückgängig' }).first().click();
      await t.page.waitForSelector('[role="alert"] > div');
    },
  },
  { view: 'action history', state: 'demo actions', setup: (t) => nav(t, 'Aktionen', '.kv-card-list, .kv-empty') },
  { view: 'newsletters', state: 'every unsubscribe state', setup: (t) => nav(t, 'Newsletter', '.kv-nl-row') },
  {
    view: 'newsletters',
    state: 'an error and the danger warning',
    async setup(t) {
      await nav(t, 'Newsletter', '.kv-nl-row');
      await t.page.locator('.kv-nl-row[data-from="newsletter@bahn.de"]').getByRole('button', { name: 'Abmelden' }).click();
      await t.page.waitForSelector('[role="alert"] > div');
      await t.page.locator('.kv-nl-row[data-from="news@praemien-club24.top"]').getByRole('button', { name: 'Abmelden' }).click();
      await t.page.waitForSelector('[role="dialog"]');
    },
  },
  { view: 'senders', state: 'demo senders', setup: (t) => nav(t, 'Absender', 'article.kv-msg[data-from]') },
  {
    view: 'senders',
    state: 'the destroy dialog',
    async setup(t) {
      await nav(t, 'Absender', 'article.kv-msg[data-from]');
      await t.page.locator('article.kv-msg[data-from]').first().getByRole('button', { name: 'Vernichten' }).click();
      await t.page.waitForSelector('[role="dialog"]');
    },
  },
  {
    view: 'senders',
    state: 'nothing in the filter',
    async setup(t) {
      await nav(t, 'Absender', 'article.kv-msg[data-from]');
      await t.page.getByRole('searchbox').fill('zz kein Treffer');
      await t.page.waitForSelector('.kv-empty');
    },
  },
];

/**
 * The modal dialogs of the program; `open` reaches one and returns whether a button opened it
 * (marked `data-opener`, where the focus has to come back to).
 */
const MODALS = [
  {
    name: 'the welcome tour',
    async open(t) {
      await signed_in(t, { settings: {} });
      return false;
    },
    async closed(t) {
      assert.equal(await t.page.evaluate(() => window.__fakeHost.settings().kv_tour_seen), '1', 'Escape ends the tour like "Überspringen"');
    },
  },
  {
    name: 'the sender destroy dialog',
    async open(t) {
      await nav(t, 'Absender', 'article.kv-msg[data-from]');
      const button = t.page.locator('article.kv-msg[data-from]').first().getByRole('button', { name: 'Vernichten' });
      await button.evaluate((el) => (el.dataset.opener = '1'));
      await button.click();
      return true;
    },
  },
  {
    name: 'the newsletter danger warning',
    async open(t) {
      await nav(t, 'Newsletter', '.kv-nl-row');
      const button = t.page.locator('.kv-nl-row[data-from="news@praemien-club24.top"]').getByRole('button', { name: 'Abmelden' });
      await button.evaluate((el) => (el.dataset.opener = '1'));
      await button.click();
      return true;
    },
  },
];

/** Runs axe-core in the page; every violation with its impact and how many nodes it hits. */
async function audit(page) {
  await page.evaluate(() => document.fonts.ready);
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE_SOURCE);
  return page.evaluate(async (tags) => {
    const result = await window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary.split('\n').slice(1).join(' ').trim()}`),
    }));
  }, AXE_TAGS);
}

const summary = (violations) => violations.map((v) => `${v.id} (${v.impact}) ×${v.nodes.length}`).join(', ') || 'none';

export const tests = VIEWS.flatMap((row) =>
  ['light', 'dark'].map((scheme) => ({
    name: `${row.view}, ${row.state} (${scheme})`,
    async run(t) {
      await t.page.emulateMedia({ colorScheme: scheme });
      await row.setup(t);
      const violations = await audit(t.page);
      console.log(`     ${summary(violations)}`);
      const failing = violations.filter((v) => FAILING.has(v.impact));
      const detail = failing.map((v) => `${v.id} (${v.impact}):\n        ${v.nodes.join('\n        ')}`);
      assert.equal(failing.length, 0, `serious or critical violations:\n      ${detail.join('\n      ')}`);
      assert.deepEqual(t.pageErrors, []);
    },
  })),
).concat([
  ...MODALS.map((m) => ({
    name: `keyboard: ${m.name} is modal — the page behind is inert, Tab stays inside, Escape closes and gives the focus back`,
    async run(t) {
      const { page } = t;
      const opener = await m.open(t);
      await page.waitForSelector('[role="dialog"][aria-modal="true"]');
      const state = () =>
        page.evaluate(() => {
          const dialog = document.querySelector('[role="dialog"]');
          const outside = [...document.querySelectorAll('button, a[href], input, select, textarea, [tabindex]')].filter((el) => !dialog?.contains(el));
          return {
            inside: !!dialog?.contains(document.activeElement),
            outside: outside.length,
            reachable: outside.filter((el) => !el.closest('[inert]')).map((el) => el.textContent.trim() || el.outerHTML.slice(0, 60)),
            ring: getComputedStyle(document.activeElement).outlineStyle !== 'none',
          };
        });
      const opened = await state();
      assert.ok(opened.inside, 'the opened dialog has the focus');
      assert.ok(opened.outside > 0, 'there is a page behind the dialog');
      assert.deepEqual(opened.reachable, [], 'nothing behind the dialog is reachable');
      for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
        await page.keyboard.press(key);
        const now = await state();
        assert.ok(now.inside, `the focus left the dialog on ${key}`);
        assert.ok(now.ring, `no focus ring after ${key}`);
      }
      await page.keyboard.press('Escape');
      await page.waitForSelector('[role="dialog"]', { state: 'detached' });
      assert.equal(await page.locator('[inert]').count(), 0, 'the page is usable again');
      if (opener) assert.equal(await page.evaluate(() => document.activeElement?.dataset.opener), '1', 'the focus is back on the button that opened it');
      await m.closed?.(t);
    },
  })),
  {
    name: 'keyboard: Tab reaches a row open button, Enter opens the mail, "← Zurück" returns',
    async run(t) {
      const { page } = t;
      await inbox(t);
      let name = '';
      for (let i = 0; i < 40 && !name.startsWith('open:'); i++) {
        await page.keyboard.press('Tab');
        name = await page.evaluate(() => (document.activeElement?.classList.contains('kv-msg-open') ? `open:${document.activeElement.textContent}` : ''));
      }
      assert.ok(name.startsWith('open:'), 'Tab reaches the first row');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.kv-verdict-card');
      await page.getByRole('button', { name: '← Zurück' }).focus();
      await page.keyboard.press('Enter');
      await page.waitForSelector(ROWS);
    },
  },
]);
