// What the views cost with years of mail: the demo data against devservice's big seed (50 000
// mails from 5 000 senders, 1 500 of them newsletters), side by side in one run in Chromium. For
// Inbox, Newsletter, Absender, Regeln and Aktionen: the time from the click on the tab to the
// painted rows, the longest task meanwhile, the page's DOM nodes and JS heap; then typing into
// the sender search, scrolling the Newsletter list to its last row and reaching it by keyboard;
// and devservice's list calls on their own. Not a test.
//
//   bench/scale.sh [runs]     (runs per view and seed, default 3)
import { chromium } from 'playwright-core';
import { start_devservice } from '../tests/e2e/run.mjs';
import { DEMO_EMAIL, PASSWORD, ROWS, open_nav, sign_in } from '../tests/e2e/demo-session.mjs';

const RUNS = Number(process.argv[2] || 3);
const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run', '--disable-sync', '--enable-precise-memory-info'];
const TARGET = { ratio: 1.5, task_ms: 50, nodes: 3000, service_ratio: 5 };
const VIEWS = [
  { name: 'Inbox', ready: ROWS },
  { name: 'Newsletter', ready: '.kv-nl-row' },
  { name: 'Absender', ready: 'main article.kv-msg' },
  { name: 'Regeln', ready: '.kv-rule-row' },
  { name: 'Aktionen', ready: 'main article.kv-msg' },
];
const SERVICE_CALLS = (acct) => [
  'subscriptions',
  `subscriptions?account_id=${acct}`,
  `inbox/senders?account_id=${acct}&per_page=100&page=1`,
  `inbox/senders?account_id=${acct}&per_page=100&page=1&q=versand`,
  `inbox/senders?account_id=${acct}&per_page=500&unsub_only=1`,
  `inbox/messages?account_id=${acct}&per_page=25&page=1`,
  'inbox/messages?per_page=25',
];

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Every long task of the page since the last look (Chromium's long-task timing).
const OBSERVE_TASKS = () => {
  window.__kvTasks = [];
  new PerformanceObserver((l) => window.__kvTasks.push(...l.getEntries().map((e) => e.duration))).observe({ type: 'longtask', buffered: true });
};
const take_tasks = (page) => page.evaluate(() => Math.max(0, ...window.__kvTasks.splice(0)));
const painted = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now()), 0))));
const page_size = (page) =>
  page.evaluate(() => ({ nodes: document.getElementsByTagName('*').length, heap: performance.memory ? performance.memory.usedJSHeapSize : 0 }));

async function view_figures(page) {
  const out = {};
  for (const v of VIEWS) {
    const runs = [];
    for (let i = 0; i < RUNS; i++) {
      // From another view each time, so that the view is built anew as a user's click builds it.
      const other = v.name === 'Scanner' ? 'Inbox' : 'Scanner';
      await open_nav(page, other, other === 'Scanner' ? '#kv-scan-url' : ROWS);
      await take_tasks(page);
      const t0 = await page.evaluate(() => performance.now());
      await open_nav(page, v.name, v.ready);
      const t1 = await painted(page);
      runs.push({ ms: t1 - t0, task: await take_tasks(page), ...(await page_size(page)) });
    }
    out[v.name] = { ms: median(runs.map((r) => r.ms)), task: Math.max(...runs.map((r) => r.task)), nodes: Math.max(...runs.map((r) => r.nodes)), heap: median(runs.map((r) => r.heap)) };
  }
  return out;
}

async function search_figures(page) {
  await open_nav(page, 'Absender', VIEWS[2].ready);
  const field = page.locator('main input[type="search"]');
  await take_tasks(page);
  const t0 = await page.evaluate(() => performance.now());
  await field.pressSequentially('versand 1', { delay: 60 });
  await page.waitForFunction(() => [...document.querySelectorAll('main article.kv-msg')].every((a) => /versand 1|versand-1/i.test(a.textContent)));
  const t1 = await painted(page);
  return { ms: t1 - t0, task: await take_tasks(page) };
}

async function scroll_figures(page) {
  await open_nav(page, 'Newsletter', '.kv-nl-row');
  await take_tasks(page);
  const size = Number(await page.locator('.kv-nl-row').first().getAttribute('aria-setsize'));
  const t0 = await page.evaluate(() => performance.now());
  // By mouse: the wheel over the list until the last row is drawn.
  await page.mouse.move(640, 500);
  for (let i = 0; i < 4000 && !(await page.locator(`.kv-nl-row[aria-posinset="${size}"]`).count()); i++) await page.mouse.wheel(0, 2400);
  const t1 = await painted(page);
  const by_mouse = { ms: t1 - t0, task: await take_tasks(page), reached: (await page.locator(`.kv-nl-row[aria-posinset="${size}"]`).count()) > 0 };
  // By keyboard: the first row, then Ende.
  await page.evaluate(() => document.querySelector('.kv-content').scrollTo(0, 0));
  await page.locator('.kv-nl-row').first().focus();
  await page.keyboard.press('End');
  await page.waitForFunction((n) => document.activeElement?.getAttribute('aria-posinset') === String(n), size);
  const by_keys = { task: await take_tasks(page), reached: true, nodes: (await page_size(page)).nodes };
  return { size, by_mouse, by_keys };
}

async function service_figures(ds) {
  const login = await fetch(`${ds.base}mobile/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: DEMO_EMAIL, password: PASSWORD, platform: 'web', device_name: 'bench' }),
  }).then((r) => r.json());
  const auth = { Authorization: `Bearer ${login.access_token}` };
  const accounts = await fetch(`${ds.base}accounts`, { headers: auth }).then((r) => r.json());
  const acct = accounts.items[0].id;
  const out = {};
  for (const path of SERVICE_CALLS(acct)) {
    const times = [];
    for (let i = 0; i < 7; i++) {
      const t0 = performance.now();
      await fetch(`${ds.base}${path}`, { headers: auth }).then((r) => r.arrayBuffer());
      times.push(performance.now() - t0);
    }
    out[path.replace(/account_id=\d+/, 'account_id=…')] = median(times);
  }
  return out;
}

async function measure(seed) {
  const ds = await start_devservice(['--seed', seed]);
  const browser = await chromium.launch({ executablePath: process.env.KIVORA_CHROMIUM || '/usr/bin/chromium', args: CHROMIUM_ARGS });
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, colorScheme: 'light' });
    await context.addInitScript(OBSERVE_TASKS);
    const page = await context.newPage();
    const t = { page, context, devservice: ds };
    await sign_in(t);
    return { service: await service_figures(ds), views: await view_figures(page), search: await search_figures(page), scroll: await scroll_figures(page) };
  } finally {
    await browser.close();
    ds.stop();
  }
}

const met = (ok) => (ok ? 'met' : 'NOT met');
const f = (x, d = 1) => x.toFixed(d).padStart(7);

const small = await measure('demo');
const big = await measure('big');
console.log(`scale benchmark: demo seed against the big seed (50 000 mails, 5 000 senders, 1 500 newsletters), Chromium, ${RUNS} runs per view`);
console.log('  view         time to rows (demo → big, ratio)        longest task (big)   DOM nodes (big)   JS heap (big)');
for (const v of VIEWS) {
  const a = small.views[v.name], b = big.views[v.name];
  const ratio = b.ms / a.ms;
  console.log(`  ${v.name.padEnd(11)} ${f(a.ms)} → ${f(b.ms)} ms  ${f(ratio, 2)}x ≤ ${TARGET.ratio} ${met(ratio <= TARGET.ratio).padEnd(7)}` +
    `  ${f(b.task, 0)} ms ≤ ${TARGET.task_ms} ${met(b.task <= TARGET.task_ms).padEnd(7)}  ${String(b.nodes).padStart(6)} ≤ ${TARGET.nodes} ${met(b.nodes <= TARGET.nodes).padEnd(7)}` +
    `  ${(b.heap / 1048576).toFixed(1)} MiB (demo ${(a.heap / 1048576).toFixed(1)})`);
}
console.log(`  search      typing "versand 1" into the sender search: ${f(big.search.ms, 0)} ms to the filtered rows, longest task ${f(big.search.task, 0)} ms ≤ ${TARGET.task_ms} ${met(big.search.task <= TARGET.task_ms)} (demo ${f(small.search.task, 0)} ms)`);
const s = big.scroll;
console.log(`  scroll      the Newsletter list of ${s.size} rows to its last row by wheel: ${s.by_mouse.reached ? 'reached' : 'NOT reached'} in ${f(s.by_mouse.ms, 0)} ms, longest task ${f(s.by_mouse.task, 0)} ms ≤ ${TARGET.task_ms} ${met(s.by_mouse.task <= TARGET.task_ms)}`);
console.log(`              by keyboard (Ende): reached, longest task ${f(s.by_keys.task, 0)} ms ≤ ${TARGET.task_ms} ${met(s.by_keys.task <= TARGET.task_ms)}, ${s.by_keys.nodes} DOM nodes`);
console.log('  devservice  list call (demo → big, ratio)');
for (const [path, a] of Object.entries(small.service)) {
  const b = big.service[path];
  console.log(`    ${path.padEnd(58)} ${f(a, 2)} → ${f(b, 2)} ms  ${f(b / a, 2)}x ≤ ${TARGET.service_ratio} ${met(b / a <= TARGET.service_ratio)}`);
}
