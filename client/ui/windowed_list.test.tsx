// @vitest-environment happy-dom
import { render } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { flush_tasks } from '../core/testing';
import { feed_index } from '../core/keys';
import { window_range, WindowedList } from './windowed_list';

let host: HTMLElement | null = null;
afterEach(() => {
  if (!host) return;
  render(null, host);
  host.remove();
  host = null;
});

describe('windowed list', () => {
  it.each([
    ['the top', 0, 800, 100, 1500, { start: 0, end: 16 }],
    ['the middle', 50_000, 800, 100, 1500, { start: 492, end: 516 }],
    ['past the end', 1e9, 800, 100, 1500, { start: 1499, end: 1500 }],
    ['a short list', 0, 800, 100, 3, { start: 0, end: 3 }],
    ['no rows', 0, 800, 100, 0, { start: 0, end: 0 }],
  ])('draws the rows in sight and a margin: %s', (_n, top, height, row, count, expected) => {
    expect(window_range(top, height, row, count)).toEqual(expected);
  });

  it.each([
    ['next', 4, 5],
    ['prev', 0, 0],
    ['first', 700, 0],
    ['last', 3, 1499],
    ['page-next', 1495, 1499],
    ['page-prev', 20, 10],
  ] as const)('a move %s from row %i leads to row %i', (move, from, to) => {
    expect(feed_index(from, 1500, move, 10)).toBe(to);
  });

  it('keeps a few rows of thousands in the page, each naming its place, and the keys reach the last', async () => {
    const el = document.createElement('div');
    host = el;
    document.body.appendChild(el);
    const items = Array.from({ length: 1500 }, (_, i) => `absender${i}@versand.example`);
    render(
      <WindowedList items={items} keyOf={(s) => s} label="Newsletter-Absender" renderRow={(s, row) => <article {...row}>{s}</article>} />,
      el,
    );
    await flush_tasks();
    const feed = el.querySelector('[role="feed"]')!;
    const rows = () => [...feed.querySelectorAll('article')];
    expect(feed.getAttribute('aria-label')).toBe('Newsletter-Absender');
    expect(rows().length).toBeLessThan(40);
    expect(rows()[0]!.getAttribute('aria-posinset')).toBe('1');
    expect(rows()[0]!.getAttribute('aria-setsize')).toBe('1500');
    rows()[0]!.focus();
    rows()[0]!.dispatchEvent(new KeyboardEvent('keydown', { key: 'End', bubbles: true }));
    await flush_tasks();
    expect(document.activeElement?.textContent).toBe('absender1499@versand.example');
    expect(document.activeElement?.getAttribute('aria-posinset')).toBe('1500');
    (document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true }));
    await flush_tasks();
    expect(document.activeElement?.textContent).toBe('absender1498@versand.example');
    expect(rows().length).toBeLessThan(40);
  });
});
