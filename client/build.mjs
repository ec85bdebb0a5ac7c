// Builds the client document into client/dist (shipped inside the program) and the component
// gallery into client/gallery-dist (review only, not shipped).
//   node client/build.mjs            type check, then both bundles
//   KIVORA_SKIP_TYPECHECK=1 …        bundles only
import { build } from 'esbuild';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync, copyFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants as zc } from 'node:zlib';
import { cmake_settings } from './cmake_settings.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const client = join(root, 'client');

async function bundle({ entry, html, outdir, settings, minify }) {
  rmSync(outdir, { recursive: true, force: true });
  mkdirSync(join(outdir, 'assets'), { recursive: true });
  await build({
    entryPoints: { app: entry },
    outdir: join(outdir, 'assets'),
    bundle: true,
    format: 'iife',
    target: ['chrome110', 'safari16'],
    minify,
    sourcemap: false,
    legalComments: 'none',
    jsx: 'automatic',
    jsxImportSource: 'preact',
    loader: { '.woff2': 'file' },
    assetNames: 'fonts/[name]',
    banner: { js: 'performance.mark("kv-script-start");' },
    define: {
      __KIVORA_VERSION__: JSON.stringify(settings.version),
      __KIVORA_SERVICE_URL__: JSON.stringify(settings.service),
      'process.env.NODE_ENV': '"production"',
    },
    logLevel: 'warning',
  });
  writeFileSync(join(outdir, 'index.html'), readFileSync(html, 'utf8'));
}

function files(dir) {
  return readdirSync(dir).flatMap((n) => {
    const p = join(dir, n);
    return statSync(p).isDirectory() ? files(p) : [p];
  });
}

function report(outdir) {
  let raw = 0;
  let br = 0;
  const lines = [];
  for (const f of files(outdir).sort()) {
    const data = readFileSync(f);
    const isFont = f.endsWith('.woff2');
    const b = isFont ? data.length : brotliCompressSync(data, { params: { [zc.BROTLI_PARAM_QUALITY]: 11 } }).length;
    lines.push(`  ${relative(root, f).padEnd(58)} ${String(data.length).padStart(8)} B raw ${String(b).padStart(8)} B brotli`);
    if (!isFont) {
      raw += data.length;
      br += b;
    }
  }
  console.log(lines.join('\n'));
  console.log(`  total without fonts: ${raw} B raw, ${br} B brotli (${(br / 1024).toFixed(1)} KiB)`);
}

const settings = cmake_settings();
if (process.env.KIVORA_SKIP_TYPECHECK !== '1') {
  execFileSync(process.execPath, [join(root, 'node_modules', 'typescript', 'bin', 'tsc'), '--noEmit', '-p', join(root, 'tsconfig.json')], {
    stdio: 'inherit',
  });
}
await bundle({ entry: join(client, 'main.tsx'), html: join(client, 'index.html'), outdir: join(client, 'dist'), settings, minify: true });
console.log(`client ${settings.version} → client/dist`);
report(join(client, 'dist'));
if (existsSync(join(client, 'gallery', 'gallery.tsx'))) {
  await bundle({ entry: join(client, 'gallery', 'gallery.tsx'), html: join(client, 'gallery', 'index.html'), outdir: join(client, 'gallery-dist'), settings, minify: false });
  console.log('gallery → client/gallery-dist');
}
