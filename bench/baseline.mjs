// Shared pieces of the client benchmarks: another git revision's client unpacked beside this tree
// (so one run measures both under the same machine load), argument parsing, percentiles and the
// side-by-side report lines.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

/** `[runs] [--against <git revision>]` of a benchmark's command line. */
export function bench_args(argv, default_runs) {
  const rest = [...argv];
  let against = null;
  const at = rest.indexOf('--against');
  if (at >= 0) {
    against = rest[at + 1];
    if (!against) throw new Error('--against needs a git revision');
    rest.splice(at, 2);
  }
  return { runs: Number(rest[0] || default_runs), against };
}

/**
 * The client sources of `ref` in a temporary tree that shares this tree's node_modules; `keep`
 * names files of this tree copied over the old ones (the benchmark's own page, say).
 */
export function unpack_revision(root, ref, keep = []) {
  const dir = mkdtempSync(join(tmpdir(), 'kv-baseline-'));
  const tar = execFileSync('git', ['-C', root, 'archive', '--format=tar', ref, 'client', 'bench', 'CMakeLists.txt', 'tsconfig.json'], {
    maxBuffer: 256 * 1024 * 1024,
  });
  execFileSync('tar', ['-x', '-C', dir], { input: tar });
  symlinkSync(join(root, 'node_modules'), join(dir, 'node_modules'));
  for (const f of keep) execFileSync('cp', [join(root, f), join(dir, f)]);
  return { root: dir, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

/** Builds the shipped client of an unpacked tree into its client/dist, without the type check. */
export function build_client(tree) {
  execFileSync(process.execPath, [join(tree, 'client', 'build.mjs')], {
    env: { ...process.env, KIVORA_SKIP_TYPECHECK: '1' },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  return join(tree, 'client', 'dist');
}

export function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { runs: s.length, median: q(0.5), p95: q(0.95), min: s[0], max: s[s.length - 1] };
}

const ms = (x) => `${x.toFixed(1)} ms`.padStart(9);

/**
 * One measured figure as a line: now, the other revision's beside it when measured, and whether
 * the goal (an upper bound on `key` of the stats) is met.
 */
export function report_line(label, now, before, goal) {
  const s = stats(now);
  let line = `${label.padEnd(44)} median ${ms(s.median)}  p95 ${ms(s.p95)}`;
  if (before) {
    const b = stats(before);
    line += `   | before: median ${ms(b.median)}  p95 ${ms(b.p95)}`;
  }
  if (goal) {
    const ok = goal.below ? s[goal.key] < goal.limit : s[goal.key] <= goal.limit;
    line += `   goal ${goal.key} ${goal.below ? '<' : '≤'} ${goal.limit} ms: ${ok ? 'met' : 'MISSED'}`;
  }
  return line;
}
