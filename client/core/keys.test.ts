// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { is_back_key, list_move, moved_index } from './keys';

function target(html: string): Element {
  const box = document.createElement('div');
  box.innerHTML = html;
  document.body.appendChild(box);
  return box.querySelector('[data-t]') ?? box;
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('keys of the list and the detail', () => {
  it.each([
    ['ArrowDown', {}, '<article data-t tabindex="0"></article>', 'next', false],
    ['j', {}, '<article data-t></article>', 'next', false],
    ['ArrowUp', {}, '<article data-t></article>', 'prev', false],
    ['k', {}, '<article data-t></article>', 'prev', false],
    ['Escape', {}, '<div data-t></div>', null, true],
    ['Backspace', {}, '<div data-t></div>', null, true],
    ['Enter', {}, '<div data-t></div>', null, false],
    // Typing stays typing.
    ['j', {}, '<input data-t>', null, false],
    ['Backspace', {}, '<input data-t>', null, false],
    ['k', {}, '<textarea data-t></textarea>', null, false],
    ['ArrowDown', {}, '<select data-t></select>', null, false],
    ['Escape', {}, '<div contenteditable="true"><span data-t></span></div>', null, false],
    // A tab list keeps its own arrows; modified keys belong to the browser.
    ['ArrowDown', {}, '<div role="tablist"><button data-t></button></div>', null, false],
    ['j', { ctrlKey: true }, '<div data-t></div>', null, false],
    ['Backspace', { altKey: true }, '<div data-t></div>', null, false],
    ['Escape', { metaKey: true }, '<div data-t></div>', null, false],
  ])('%s %j on %s', (key, mods, html, move, back) => {
    const e = { key, ...mods, target: target(html) };
    expect(list_move(e)).toBe(move);
    expect(is_back_key(e)).toBe(back);
  });

  it('nothing reaches a view behind an open dialog', () => {
    target('<div role="dialog" aria-modal="true"></div>');
    expect(list_move({ key: 'j', target: document.body })).toBeNull();
    expect(is_back_key({ key: 'Escape', target: document.body })).toBe(false);
  });

  it.each([
    [-1, 5, 'next', 0],
    [-1, 5, 'prev', 0],
    [0, 5, 'next', 1],
    [4, 5, 'next', 4],
    [0, 5, 'prev', 0],
    [3, 5, 'prev', 2],
    [-1, 0, 'next', -1],
  ] as const)('from row %i of %i, %s → %i', (at, count, move, to) => {
    expect(moved_index(at, count, move)).toBe(to);
  });
});
