// Client bundle size (without fonts; raw and Brotli) and the time from script start to the first
// contentful paint in Chromium, against the goals (≤ 60 KiB Brotli, first contentful paint ≤ 50 ms
// after script start at the median). Needs a built client (`make client`).
// With --against, the client of another git revision is built in a temporary tree and measured in
// the same run, page loads taking turns with this tree's so that both see the same machine load.
//   node bench/client-size.mjs [runs] [--against <git revision>]
import { readdirSync, readFileSync, statSync, existsSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join, dirname, resolve, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, gzipSync, constants as zc } from 'node:zlib';
import { chromium } from 'playwright-core';
import { serve_dir } from '../tests/e2e/run.mjs';
import { bench_args, build_client, report_line, unpack_revision } from './baseline.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const dist = join(root, 'client', 'dist');
const { runs, against } = bench_args(process.argv.slice(2), 15);
const SIZE_GOAL_KIB = 60;
const FCP_GOAL = { key: 'median', limit: 50 };
if (!existsSync(join(dist, 'index.html'))) {
  console.error('client/dist is missing: run `make client` first');
  process.exit(1);
}

const walk = (d) => readdirSync(d).flatMap((n) => (statSync(join(d, n)).isDirectory() ? walk(join(d, n)) : [join(d, n)]));

function sizes(dir, print) {
  let raw = 0, br = 0, gz = 0, fonts = 0;
  for (const f of walk(dir)) {
    const data = readFileSync(f);
    if (f.endsWith('.woff2')) {
      fonts += data.length;
      continue;
    }
    const b = brotliCompressSync(data, { params: { [zc.BROTLI_PARAM_QUALITY]: 11 } }).length;
    raw += data.length;
    br += b;
    gz += gzipSync(data, { level: 9 }).length;
    if (print) console.log(`${relative(dir, f).padEnd(32)} ${String(data.length).padStart(8)} B raw ${String(b).padStart(7)} B brotli`);
  }
  return { raw, br, gz, fonts };
}

const now_size = sizes(dist, true);
const kib = (b) => (b / 1024).toFixed(1);
console.log(
  `bundle without fonts: ${now_size.raw} B raw, ${now_size.gz} B gzip, ${now_size.br} B brotli (${kib(now_size.br)} KiB; goal ≤ ${SIZE_GOAL_KIB} KiB: ${now_size.br / 1024 <= SIZE_GOAL_KIB ? 'met' : 'MISSED'})`,
);
console.log(`fonts (woff2, not compressed further): ${now_size.fonts} B`);

let old = null;
try {
  const dists = [dist];
  if (against) {
    old = unpack_revision(root, against);
    dists.push(build_client(old.root));
    const s = sizes(dists[1], false);
    console.log(`before (${against}): ${s.raw} B raw, ${s.br} B brotli (${kib(s.br)} KiB), fonts ${s.fonts} B`);
  }
  const servers = await Promise.all(dists.map((d) => serve_dir(d)));
  const browser = await chromium.launch({
    executablePath: process.env.KIVORA_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run', '--disable-sync'],
  });
  const load = async (server) => {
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
    return m;
  };
  const samples = servers.map(() => ({ scriptToView: [], scriptToPaint: [], navToPaint: [] }));
  for (let i = 0; i < runs + 1; i++) {
    // Who goes first changes every round: the load right after a closed page starts slower.
    for (let j = 0; j < servers.length; j++) {
      const s = (i + j) % servers.length;
      const m = await load(servers[s]);
      if (i === 0) continue; // warm-up: first launch fills caches
      samples[s].scriptToView.push(m.view - m.start);
      samples[s].scriptToPaint.push(m.fcp - m.start);
      samples[s].navToPaint.push(m.fcp);
    }
  }
  await browser.close();
  for (const s of servers) await s.close();
  const [now, before] = samples;
  console.log(`Chromium, ${runs} page loads${against ? ` each; before = ${against}` : ''}; loopback file server, no service; load average ${loadavg()[0].toFixed(1)}`);
  console.log(report_line('  script start → first contentful paint', now.scriptToPaint, before?.scriptToPaint, FCP_GOAL));
  console.log(report_line('  script start → first frame after mount', now.scriptToView, before?.scriptToView));
  console.log(report_line('  navigation start → first contentful paint', now.navToPaint, before?.navToPaint));
} finally {
  old?.cleanup();
}
