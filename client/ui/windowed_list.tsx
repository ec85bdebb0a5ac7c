// A long list drawn as a window of its rows: only the rows in and near sight are in the page, the
// others stand as empty space of their height, so a list of thousands costs what a screenful does.
// The list is an ARIA feed: every row says its place and the size of the whole (aria-posinset,
// aria-setsize), so a screen reader knows of the rows out of the page; the arrow keys, the page
// keys and Pos1/Ende move the focus from row to row and bring any row into the window.
import { Fragment, type JSX } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { feed_index, feed_move } from '../core/keys';
import { cx } from './cx';

/** What each row element must carry (spread onto its outermost element). */
export interface WindowRowProps {
  'aria-posinset': number;
  'aria-setsize': number;
  'data-row-index': number;
  tabIndex: number;
}

export interface WindowedListProps<T> {
  items: readonly T[];
  keyOf: (item: T) => string;
  renderRow: (item: T, row: WindowRowProps) => JSX.Element;
  /** The feed's accessible name. */
  label: string;
  class?: string;
}

export interface WindowRange {
  start: number;
  end: number;
}

// Rows drawn beyond the edges of sight on either side, and a row's height before one is measured.
const OVERSCAN = 8;
const FIRST_ESTIMATE = 96;

/** The rows to draw: those between `top` and `top + height` of the list's own coordinates, and a margin. */
export function window_range(top: number, height: number, row_height: number, count: number, overscan = OVERSCAN): WindowRange {
  if (count === 0) return { start: 0, end: 0 };
  const h = Math.max(1, row_height);
  const first = Math.floor(Math.max(0, top) / h);
  const last = Math.ceil((Math.max(0, top) + Math.max(0, height)) / h);
  const start = Math.min(count - 1, Math.max(0, first - overscan));
  return { start, end: Math.min(count, Math.max(start + 1, last + overscan)) };
}

function scroller_of(el: HTMLElement): HTMLElement {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return p;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

export function WindowedList<T>({ items, keyOf, renderRow, label, class: klass }: WindowedListProps<T>) {
  const feed = useRef<HTMLDivElement>(null);
  const [rowHeight, setRowHeight] = useState(FIRST_ESTIMATE);
  const [range, setRange] = useState<WindowRange>(() => window_range(0, 1200, FIRST_ESTIMATE, items.length));
  const pendingFocus = useRef<number | null>(null);
  const count = items.length;

  // Where the list stands in its scrolling box, and which rows are in sight there.
  function sight(): { scroller: HTMLElement; top: number; height: number } | null {
    const el = feed.current;
    if (!el) return null;
    const scroller = scroller_of(el);
    const list_top = el.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
    return { scroller, top: -list_top, height: scroller.clientHeight };
  }

  function update(h = rowHeight): void {
    const s = sight();
    if (!s) return;
    const next = window_range(s.top, s.height, h, count);
    setRange((r) => (r.start === next.start && r.end === next.end ? r : next));
  }

  useEffect(() => {
    const el = feed.current;
    if (!el) return;
    const scroller = scroller_of(el);
    let frame = 0;
    const later = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        update();
      });
    };
    const target = scroller === document.scrollingElement ? window : scroller;
    target.addEventListener('scroll', later, { passive: true });
    window.addEventListener('resize', later);
    update();
    return () => {
      if (frame) cancelAnimationFrame(frame);
      target.removeEventListener('scroll', later);
      window.removeEventListener('resize', later);
    };
  }, [count, rowHeight]);

  // The rows drawn tell the height of one (with its gap); the spaces follow it.
  useLayoutEffect(() => {
    const rows = feed.current?.querySelectorAll<HTMLElement>('[data-row-index]');
    if (rows && rows.length >= 2) {
      const first = rows[0]!.getBoundingClientRect();
      const last = rows[rows.length - 1]!.getBoundingClientRect();
      const measured = (last.top - first.top) / (rows.length - 1);
      if (measured > 0 && Math.abs(measured - rowHeight) > 1) setRowHeight(measured);
    }
    const wanted = pendingFocus.current;
    if (wanted === null) return;
    const row = feed.current?.querySelector<HTMLElement>(`[data-row-index="${wanted}"]`);
    if (!row) return;
    pendingFocus.current = null;
    row.focus({ preventScroll: true });
    row.scrollIntoView?.({ block: 'nearest' });
  });

  function go_to(index: number): void {
    const s = sight();
    pendingFocus.current = index;
    if (index >= range.start && index < range.end) {
      setRange((r) => ({ ...r }));
      return;
    }
    if (s) s.scroller.scrollTop += index * rowHeight - s.top - s.height / 3;
    const next = window_range(index * rowHeight - (s?.height ?? 0) / 3, s?.height ?? 800, rowHeight, count);
    setRange(next);
  }

  function on_key(e: KeyboardEvent): void {
    const move = feed_move(e);
    if (!move) return;
    const from = (e.target as HTMLElement | null)?.closest?.('[data-row-index]');
    const current = from ? Number(from.getAttribute('data-row-index')) : -1;
    const page = Math.max(1, Math.floor((sight()?.height ?? 600) / rowHeight) - 1);
    const index = feed_index(current, count, move, page);
    if (index < 0) return;
    e.preventDefault();
    go_to(index);
  }

  const start = Math.min(range.start, count);
  const end = Math.min(range.end, count);
  const shown: JSX.Element[] = [];
  for (let i = start; i < end; i++) {
    const item = items[i]!;
    const row = renderRow(item, { 'aria-posinset': i + 1, 'aria-setsize': count, 'data-row-index': i, tabIndex: -1 });
    shown.push(<Fragment key={keyOf(item)}>{row}</Fragment>);
  }
  return (
    <div ref={feed} role="feed" aria-label={label} aria-busy="false" class={cx('kv-window', klass)} onKeyDown={on_key}>
      <div class="kv-window-space" aria-hidden="true" style={{ height: `${start * rowHeight}px` }} />
      {shown}
      <div class="kv-window-space" aria-hidden="true" style={{ height: `${(count - end) * rowHeight}px` }} />
    </div>
  );
}
