// Keyboard use of the list and detail views: which keys move between rows and which go back. Typing
// in a form field stays typing, and nothing reaches a view behind an open dialog.
import { useEffect, useRef } from 'preact/hooks';

export interface KeyLike {
  key: string;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
  target?: EventTarget | null;
}

const EDITABLE = 'input, textarea, select, [contenteditable=""], [contenteditable="true"]';

function closest(target: EventTarget | null | undefined, selector: string): Element | null {
  const el = target as Element | null | undefined;
  return el && typeof el.closest === 'function' ? el.closest(selector) : null;
}

/** Whether the key belongs to something else: a form field, a tab list (its own arrows), a modifier. */
function taken(e: KeyLike): boolean {
  if (e.ctrlKey || e.altKey || e.metaKey) return true;
  if (closest(e.target, EDITABLE) || closest(e.target, '[role="tablist"]')) return true;
  return globalThis.document?.querySelector('[aria-modal="true"]') != null;
}

export type ListMove = 'next' | 'prev';

/** ↓ and j move to the next row, ↑ and k to the previous one. */
export function list_move(e: KeyLike): ListMove | null {
  if (taken(e)) return null;
  if (e.key === 'ArrowDown' || e.key === 'j') return 'next';
  if (e.key === 'ArrowUp' || e.key === 'k') return 'prev';
  return null;
}

export type FeedMove = ListMove | 'first' | 'last' | 'page-next' | 'page-prev';

/** The moves of a long list: a row (↓ ↑ j k), a page (Bild ↓ / Bild ↑), its ends (Pos1 / Ende). */
export function feed_move(e: KeyLike): FeedMove | null {
  const row = list_move(e);
  if (row || taken(e)) return row;
  const moves: Record<string, FeedMove> = { Home: 'first', End: 'last', PageDown: 'page-next', PageUp: 'page-prev' };
  return moves[e.key] ?? null;
}

/** The row a feed move leads to from row `current` (-1: none yet), `page` rows to a page. */
export function feed_index(current: number, count: number, move: FeedMove, page: number): number {
  if (count === 0) return -1;
  if (move === 'first') return 0;
  if (move === 'last') return count - 1;
  if (move === 'next' || move === 'prev') return moved_index(current, count, move);
  const step = Math.max(1, page) * (move === 'page-next' ? 1 : -1);
  return Math.min(count - 1, Math.max(0, (current < 0 ? 0 : current) + step));
}

/** Escape and Backspace go back from a detail view. */
export function is_back_key(e: KeyLike): boolean {
  return !taken(e) && (e.key === 'Escape' || e.key === 'Backspace');
}

/** The row to focus after a move from row `current` (-1: none focused yet, which starts at the first). */
export function moved_index(current: number, count: number, move: ListMove): number {
  if (count === 0) return -1;
  if (current < 0) return 0;
  return Math.min(count - 1, Math.max(0, current + (move === 'next' ? 1 : -1)));
}

/** Listens to key presses anywhere in the document while the view is shown. */
export function useDocumentKeydown(handler: (e: KeyboardEvent) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const listener = (e: KeyboardEvent) => latest.current(e);
    document.addEventListener('keydown', listener);
    return () => document.removeEventListener('keydown', listener);
  }, []);
}
