// Render time of the inbox list (25 rows) and the message detail (20 reasons) in Chromium.
// Bundles bench/inbox-render.tsx with the theme, serves it on loopback and reports the median and
// 95th percentile of N fresh builds, the inbox against the goal (p95 under one frame, 16 ms), and
// how the time splits into script, style and layout (Chromium's own counters).
// With --against, the client of another git revision is measured in the same run, its rounds
// taking turns with this tree's so that both see the same machine load.
//   node bench/inbox-render.mjs [runs] [--against <git revision>]
import { build } from 'esbuild';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { serve_dir } from '../tests/e2e/run.mjs';
import { bench_args, report_line, unpack_revision } from './baseline.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { runs, against } = bench_args(process.argv.slice(2), 60);
const ROUNDS = 6; // turns per side; each turn runs runs/ROUNDS builds of each view
const FRAME = { key: 'p95', limit: 16, below: true };

async function bundle(tree, dir) {
  await build({
    entryPoints: [join(tree, 'bench', 'inbox-render.tsx')],
    outfile: join(dir, 'bench.js'),
    bundle: true,
    format: 'iife',
    target: ['chrome110'],
    minify: true,
    jsx: 'automatic',
    jsxImportSource: 'preact',
    loader: { '.woff2': 'file' },
    assetNames: 'fonts/[name]',
    define: { __KIVORA_SERVICE_URL__: '"http://bench.invalid/wp-json/solvane-kivora/v1/"', __KIVORA_VERSION__: '"bench"', 'process.env.NODE_ENV': '"production"' },
    logLevel: 'warning',
  });
  writeFileSync(
    join(dir, 'index.html'),
    '<!doctype html><html lang="de"><head><meta charset="utf-8"><link rel="stylesheet" href="bench.css"></head>' +
      '<body><div class="kv-content"><div class="kv-container" id="root"></div></div><script src="bench.js"></script></body></html>',
  );
  return serve_dir(dir);
}

/** A page of one side: its samples and Chromium's time counters over the measured builds. */
async function side(browser, server) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(`${server.url}/index.html`);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  await page.evaluate(() => window.runBench(0, 10));
  const samples = { inbox: [], detail: [] };
  const split = { script: 0, style: 0, layout: 0, builds: 0 };
  const counters = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  return {
    async turn(n) {
      const a = await counters();
      const r = await page.evaluate((k) => window.runBench(k, 0), n);
      const b = await counters();
      samples.inbox.push(...r.inbox);
      samples.detail.push(...r.detail);
      split.script += b.ScriptDuration - a.ScriptDuration;
      split.style += b.RecalcStyleDuration - a.RecalcStyleDuration;
      split.layout += b.LayoutDuration - a.LayoutDuration;
      split.builds += 2 * n;
    },
    samples,
    split_text() {
      const per = (s) => `${((s * 1000) / split.builds).toFixed(2)} ms`;
      return `per build, both views: script ${per(split.script)}, style ${per(split.style)}, layout ${per(split.layout)}`;
    },
  };
}

const dirs = [];
const cleanups = [];
try {
  const mk = () => {
    const d = mkdtempSync(join(tmpdir(), 'kv-bench-'));
    dirs.push(d);
    return d;
  };
  const servers = [await bundle(root, mk())];
  if (against) {
    const old = unpack_revision(root, against, ['bench/inbox-render.tsx']);
    cleanups.push(old.cleanup);
    servers.push(await bundle(old.root, mk()));
  }
  const browser = await chromium.launch({
    executablePath: process.env.KIVORA_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run', '--disable-sync'],
  });
  try {
    const now = await side(browser, servers[0]);
    const before = servers[1] ? await side(browser, servers[1]) : null;
    const per_turn = Math.max(1, Math.round(runs / ROUNDS));
    for (let i = 0; i < ROUNDS; i++) {
      const order = i % 2 === 0 ? [now, before] : [before, now];
      for (const s of order) await s?.turn(per_turn);
    }
    console.log(`Chromium, ${per_turn * ROUNDS} builds per view${against ? `; before = ${against}` : ''}; load average ${loadavg()[0].toFixed(1)}`);
    console.log(report_line('inbox-render: inbox list, 25 rows', now.samples.inbox, before?.samples.inbox, FRAME));
    // The detail has no goal of its own; it shows what a change of the shared styles does elsewhere.
    console.log(report_line('inbox-render: message detail, 20 reasons', now.samples.detail, before?.samples.detail));
    console.log(`  now:    ${now.split_text()}`);
    if (before) console.log(`  before: ${before.split_text()}`);
  } finally {
    await browser.close();
    for (const s of servers) await s.close();
  }
} finally {
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
  for (const c of cleanups) c();
}
