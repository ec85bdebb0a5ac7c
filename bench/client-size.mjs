// Client bundle size (without fonts; raw and Brotli) and the time from script start to the first
// painted view in Chromium. Needs a built client (`make client`).
//   node bench/client-size.mjs [runs]
import { readdirSync, readFileSync, statSync, existsSync } from 'node:fs';
import { join, dirname, resolve, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, gzipSync, constants as zc } from 'node:zlib';
import { chromium } from 'playwright-core';
import { serve_dir } from '../tests/e2e/run.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const dist = join(root, 'client', 'dist');
const runs = Number(process.argv[2] || 9);
if (!existsSync(join(dist, 'index.html'))) {
  console.error('client/dist is missing: run `make client` first');
  process.exit(1);
}

const walk = (d) => readdirSync(d).flatMap((n) => (statSync(join(d, n)).isDirectory() ? walk(join(d, n)) : [join(d, n)]));
let raw = 0, br = 0, gz = 0, fonts = 0;
for (const f of walk(dist)) {
  const data = readFileSync(f);
  if (f.endsWith('.woff2')) {
    fonts += data.length;
    continue;
  }
  const b = brotliCompressSync(data, { params: { [zc.BROTLI_PARAM_QUALITY]: 11 } }).length;
  raw += data.length;
  br += b;
  gz += gzipSync(data, { level: 9 }).length;
  console.log(`${relative(root, f).padEnd(32)} ${String(data.length).padStart(8)} B raw ${String(b).padStart(7)} B brotli`);
}
console.log(`bundle without fonts: ${raw} B raw, ${gz} B gzip, ${br} B brotli (${(br / 1024).toFixed(1)} KiB; goal ≤ 60 KiB)`);
console.log(`fonts (woff2, not compressed further): ${fonts} B`);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};
const server = await serve_dir(dist);
const browser = await chromium.launch({
  executablePath: process.env.KIVORA_CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run', '--disable-sync'],
});
const samples = { scriptToView: [], scriptToPaint: [], navToPaint: [] };
for (let i = 0; i < runs + 1; i++) {
  const ctx = await browser.newContext({ viewport: { width: 1100, height: 760 } });
  const page = await ctx.newPage();
  await page.goto(`${server.url}/index.html`);
  await page.waitForFunction(() => performance.getEntriesByName('kv-first-view').length > 0 && performance.getEntriesByType('paint').length > 0);
  const m = await page.evaluate(() => {
    const at = (n) => performance.getEntriesByName(n)[0]?.startTime;
    const fcp = performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? performance.getEntriesByType('paint')[0].startTime;
    return { start: at('kv-script-start'), view: at('kv-first-view'), fcp };
  });
  await ctx.close();
  if (i === 0) continue; // warm-up: first launch fills caches
  samples.scriptToView.push(m.view - m.start);
  samples.scriptToPaint.push(m.fcp - m.start);
  samples.navToPaint.push(m.fcp);
}
await browser.close();
await server.close();
const fmt = (xs) => `median ${median(xs).toFixed(1)} ms (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)})`;
console.log(`Chromium, ${runs} runs, loopback file server, no service:`);
console.log(`  script start → first contentful paint: ${fmt(samples.scriptToPaint)}`);
console.log(`  script start → first frame after mount: ${fmt(samples.scriptToView)}`);
console.log(`  navigation start → first contentful paint: ${fmt(samples.navToPaint)}`);
