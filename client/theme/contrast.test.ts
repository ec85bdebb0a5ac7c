// Token contrast, read from theme.css itself: informative small text must reach 4.5:1 (WCAG AA)
// on every surface it is drawn on.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

const css = readFileSync(new URL('./theme.css', import.meta.url), 'utf8');

function tokens(block: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const m of block.matchAll(/--kv-([a-z0-9-]+):\s*(#[0-9a-f]{6})\s*;/gi)) out[m[1]!] = m[2]!.toLowerCase();
  return out;
}

const light = tokens(css.slice(css.indexOf(':root {'), css.indexOf('@media (prefers-color-scheme: dark)')));
const dark = { ...light, ...tokens(css.slice(css.indexOf('@media (prefers-color-scheme: dark)'), css.indexOf('/* --- base --- */'))) };

function luminance(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255).map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
}

function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi! + 0.05) / (lo! + 0.05);
}

/** A dark tint token (`rgba(…)`) laid over a surface, as the browser draws it. */
function tint(token: string, base: string): string {
  const darkBlock = css.slice(css.indexOf('@media (prefers-color-scheme: dark)'), css.indexOf('/* --- base --- */'));
  const m = new RegExp(`--kv-${token}:\\s*rgba\\((\\d+),\\s*(\\d+),\\s*(\\d+),\\s*([\\d.]+)\\)`).exec(darkBlock);
  if (!m) throw new Error(`no rgba token ${token}`);
  const a = Number(m[4]);
  const under = [1, 3, 5].map((i) => parseInt(dark[base]!.slice(i, i + 2), 16));
  return `#${[1, 2, 3].map((i, k) => Math.round(Number(m[i]) * a + under[k]! * (1 - a)).toString(16).padStart(2, '0')).join('')}`;
}

describe('theme contrast', () => {
  it.each<[string, Record<string, string>, string, string]>([
    ['light', light, 'fg-subtle', 'bg'],
    ['light', light, 'fg-subtle', 'surface'],
    ['light', light, 'fg-subtle', 'ok-bg'],
    ['light', light, 'fg-subtle', 'warn-bg'],
    // Subtle text on the tinted cards is drawn in the muted colour (theme.css, .kv-side-card).
    ['light', light, 'fg-muted', 'err-bg'],
    ['light', light, 'fg-muted', 'ok-bg'],
    ['light', light, 'fg-muted', 'surface-2'], // inactive navigation entries
    ['dark', dark, 'fg-subtle', 'bg'],
    ['dark', dark, 'fg-subtle', 'surface'],
    ['dark', dark, 'fg-subtle', 'surface-2'],
  ])('%s: --kv-%s on --kv-%s reaches 4.5:1', (_scheme, t, fg, bg) => {
    expect(t[fg], fg).toBeDefined();
    expect(t[bg], bg).toBeDefined();
    expect(contrast(t[fg]!, t[bg]!)).toBeGreaterThanOrEqual(4.5);
  });

  // Badges, alerts and reason chips draw the tone's colour on its own tint, over any surface.
  it.each(['ok', 'warn', 'err'].flatMap((tone) => ['bg', 'surface', 'surface-2'].map((base) => [tone, base])))(
    'dark: --kv-%s on its tint over --kv-%s reaches 4.5:1',
    (tone, base) => {
      expect(contrast(dark[tone]!, tint(`${tone}-bg`, base))).toBeGreaterThanOrEqual(4.5);
    },
  );

  it('the second surface stands apart from the page in light mode (empty-state circle, chips)', () => {
    expect(light['surface-2']).not.toBe(light.bg);
    expect(contrast(light['surface-2']!, light.bg!)).toBeGreaterThan(1.05);
  });
});
