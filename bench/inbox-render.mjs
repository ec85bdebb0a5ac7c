// Render time of the inbox list (25 rows) and the message detail (20 reasons) in Chromium.
// Bundles bench/inbox-render.tsx with the theme, serves it on loopback and reports the
// median, 95th percentile and extremes of N fresh builds (goal: under one frame, 16 ms).
//   node bench/inbox-render.mjs [runs]
import { build } from 'esbuild';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { serve_dir } from '../tests/e2e/run.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const runs = Number(process.argv[2] || 60);

const dir = mkdtempSync(join(tmpdir(), 'kv-bench-'));
try {
  await build({
    entryPoints: [join(root, 'bench', 'inbox-render.tsx')],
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
  const server = await serve_dir(dir);
  const browser = await chromium.launch({
    executablePath: process.env.KIVORA_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run', '--disable-sync'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await page.goto(`${server.url}/index.html`);
    const result = await page.evaluate((n) => window.runBench(n), runs);
    const fmt = (r) => `median ${r.median.toFixed(2)} ms, p95 ${r.p95.toFixed(2)} ms, min ${r.min.toFixed(2)} ms, max ${r.max.toFixed(2)} ms (${r.runs} runs)`;
    console.log(`inbox-render: inbox list, 25 rows:      ${fmt(result.inbox)}`);
    console.log(`inbox-render: message detail, 20 reasons: ${fmt(result.detail)}`);
  } finally {
    await browser.close();
    await server.close();
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
