// Browser end-to-end tests: runs every tests/e2e/*.spec.mjs in Debian's Chromium (playwright-core).
//
//   node tests/e2e/run.mjs [filter…]     only specs whose file or test name contains a filter
//
// A spec module exports `tests`, an array of { name, run(t), needs? }, and optionally a module-wide
// `needs`. `needs: ['devservice']` starts a fresh devservice (in-memory database, demo data, test
// mode, serving client/dist) for that test; when its binary is not built the test is skipped with
// a message. What `run` gets (t):
//   t.browser, t.context, t.page    a fresh browser context and page per test (light scheme, 1280×900)
//   t.appUrl                        http URL of a loopback server for client/dist (no service)
//   t.galleryUrl                    the same for client/gallery-dist
//   t.devservice                    { url, base } when needed: origin and service base URL
//   t.start_devservice(args)        another devservice with extra arguments (stopped after the test)
//   t.out(name)                     a path under test-results/e2e/ for screenshots and other output
//   t.pageErrors                    uncaught page errors seen so far
// Failures leave a screenshot at test-results/e2e/<test name>-failure.png.
import { spawn } from 'node:child_process';
import { createReadStream, existsSync, mkdirSync, readdirSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const specDir = join(root, 'tests', 'e2e');
const outDir = join(root, 'test-results', 'e2e');
const devserviceBin = process.env.KIVORA_DEVSERVICE || join(root, 'build', 'kivora-devservice');
const chromiumBin = process.env.KIVORA_CHROMIUM || '/usr/bin/chromium';
const TEST_TIMEOUT_MS = Number(process.env.KIVORA_E2E_TIMEOUT_MS || 90000);
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
  '--disable-sync',
];

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

/** A loopback file server for one directory, on a free port. */
export function serve_dir(dir) {
  const base = resolve(dir);
  const server = createServer((req, res) => {
    let path;
    try {
      path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    if (path.endsWith('/')) path += 'index.html';
    const file = normalize(join(base, path));
    if (!(file === base || file.startsWith(base + sep)) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
    createReadStream(file).pipe(res);
  });
  return new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => ok({ url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) }));
  });
}

/** Starts devservice on a free port and waits for its "listening" line. */
export function start_devservice(extra = []) {
  const args = ['--port', '0', '--db', ':memory:', '--seed', 'demo', '--test-mode', '--client-dir', join(root, 'client', 'dist'), ...extra];
  const child = spawn(devserviceBin, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  return new Promise((ok, fail) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      fail(new Error(`devservice did not report its port within 15 s:\n${log}`));
    }, 15000);
    const onData = (d) => {
      log += d.toString();
      const m = /devservice listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(log);
      if (m) {
        clearTimeout(timer);
        const url = m[1];
        ok({
          url,
          base: `${url}/wp-json/solvane-kivora/v1/`,
          log: () => log,
          stop: () =>
            new Promise((r) => {
              if (child.exitCode !== null || child.signalCode !== null) return r();
              child.once('exit', () => r());
              child.kill('SIGTERM');
              setTimeout(() => child.kill('SIGKILL'), 3000).unref();
            }),
        });
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (d) => (log += d.toString()));
    child.once('error', (e) => {
      clearTimeout(timer);
      fail(e);
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`devservice exited with ${code} before listening:\n${log}`));
    });
  });
}

/**
 * Why devservice cannot serve the tests, or null when it can: the binary is missing, or it is the
 * build skeleton's stand-in that exits at once without a word. Any other early exit is a real
 * failure and is left to the tests to report.
 */
async function devservice_unavailable() {
  if (!existsSync(devserviceBin)) return `${devserviceBin} is not built`;
  try {
    const d = await start_devservice();
    await d.stop();
    return null;
  } catch (e) {
    if (/exited with 0 before listening:\n$/.test(String(e.message))) return `${devserviceBin} is a stand-in that exits at once (not built yet)`;
    return null;
  }
}

function with_timeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, fail) => (timer = setTimeout(() => fail(new Error(`${what}: timed out after ${ms} ms`)), ms))),
  ]);
}

const safe = (s) => s.replace(/[^A-Za-z0-9._-]+/g, '_').slice(0, 120);

async function main() {
  const filters = process.argv.slice(2);
  if (!existsSync(join(root, 'client', 'dist', 'index.html'))) {
    console.error('e2e: client/dist is missing — run `make client` (or `npm run build`) first');
    process.exit(1);
  }
  mkdirSync(outDir, { recursive: true });
  const specs = readdirSync(specDir)
    .filter((f) => f.endsWith('.spec.mjs'))
    .sort();

  const plan = [];
  for (const file of specs) {
    const mod = await import(pathToFileURL(join(specDir, file)).href);
    const moduleNeeds = mod.needs ?? [];
    for (const test of mod.tests ?? []) {
      const full = `${file.replace(/\.spec\.mjs$/, '')}: ${test.name}`;
      if (filters.length && !filters.some((f) => full.includes(f))) continue;
      plan.push({ full, test, needs: [...moduleNeeds, ...(test.needs ?? [])] });
    }
  }
  if (plan.length === 0) {
    console.log('e2e: no tests selected');
    return;
  }

  const devserviceMissing = plan.some((p) => p.needs.includes('devservice')) ? await devservice_unavailable() : null;
  const browser = await chromium.launch({ executablePath: chromiumBin, args: CHROMIUM_ARGS, headless: true });
  const app = await serve_dir(join(root, 'client', 'dist'));
  const gallery = existsSync(join(root, 'client', 'gallery-dist')) ? await serve_dir(join(root, 'client', 'gallery-dist')) : null;
  let passed = 0;
  let skipped = 0;
  const failed = [];
  const started = Date.now();

  for (const { full, test, needs } of plan) {
    if (needs.includes('devservice') && devserviceMissing) {
      console.log(`SKIP ${full} — needs devservice: ${devserviceMissing}`);
      skipped++;
      continue;
    }
    const t0 = Date.now();
    const extraServices = [];
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, colorScheme: 'light', locale: 'de-DE' });
    const page = await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(e));
    const t = {
      browser,
      context,
      page,
      appUrl: app.url,
      galleryUrl: gallery?.url,
      devservice: undefined,
      pageErrors,
      out: (name) => join(outDir, name),
      async start_devservice(args = []) {
        const d = await start_devservice(args);
        extraServices.push(d);
        return d;
      },
    };
    try {
      if (needs.includes('devservice')) t.devservice = await t.start_devservice();
      await with_timeout(Promise.resolve().then(() => test.run(t)), TEST_TIMEOUT_MS, full);
      passed++;
      console.log(`ok   ${full} (${Date.now() - t0} ms)`);
    } catch (e) {
      failed.push(full);
      console.log(`FAIL ${full} (${Date.now() - t0} ms)\n${(e && e.stack) || e}`);
      await page.screenshot({ path: join(outDir, `${safe(full)}-failure.png`), fullPage: true }).catch(() => undefined);
      for (const d of extraServices) console.log(`--- devservice output\n${d.log().slice(-4000)}`);
    } finally {
      await context.close().catch(() => undefined);
      for (const d of extraServices) await d.stop();
    }
  }

  await browser.close();
  await app.close();
  await gallery?.close();
  console.log(`e2e: ${passed} passed, ${failed.length} failed, ${skipped} skipped in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  if (failed.length) {
    console.log(`failed:\n  ${failed.join('\n  ')}`);
    process.exit(1);
  }
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  main().catch((e) => {
    console.error(e);
    process.exit(1);
  });
}
