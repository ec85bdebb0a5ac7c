// The modal layer: focus kept inside, the rest inert, and the frame of the tour's and the views' own dialogs.
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { cx } from './cx';

const FOCUSABLE = 'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * Makes everything on the page but `el` and its ancestors inert (out of the Tab order, the pointer's
 * reach and the accessibility tree): the siblings of `el` and of each ancestor up to the body,
 * including ones the view adds while the dialog is open. Gives back the function that undoes
 * exactly what it did, so an element that was inert before stays so.
 */
export function inert_behind(el: HTMLElement): () => void {
  const made: Element[] = [];
  const chain: Element[] = [];
  for (let node: Element | null = el; node && node !== document.body && node.parentElement; node = node.parentElement) chain.push(node);
  const cover = (parent: Element) => {
    for (const sib of parent.children) {
      if (chain.includes(sib) || sib.hasAttribute('inert') || sib.tagName === 'SCRIPT' || sib.tagName === 'STYLE') continue;
      sib.setAttribute('inert', '');
      made.push(sib);
    }
  };
  const parents = chain.map((n) => n.parentElement!);
  parents.forEach(cover);
  const MO = (globalThis as { MutationObserver?: typeof MutationObserver }).MutationObserver;
  const watch = MO ? new MO((records) => records.forEach((r) => cover(r.target as Element))) : null;
  parents.forEach((p) => watch?.observe(p, { childList: true }));
  return () => {
    watch?.disconnect();
    made.forEach((n) => n.removeAttribute('inert'));
  };
}

/**
 * Makes a modal dialog modal for keyboard and screen-reader users too: the page behind it is inert
 * while it is open, focus moves into it on opening, Tab and Shift+Tab wrap around its controls,
 * Escape calls `onEscape`, and on closing focus goes back to where it was (if that element is
 * still on the page).
 */
export function useDialogFocus(dialog: { current: HTMLElement | null }, onEscape?: () => void) {
  const escape = useRef(onEscape);
  escape.current = onEscape;
  useLayoutEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const release = dialog.current ? inert_behind(dialog.current) : () => undefined;
    dialog.current?.focus();
    return () => {
      // Released first: an inert element cannot take the focus back.
      release();
      if (before && before !== document.body && before.isConnected) before.focus();
    };
  }, []);
  return (e: KeyboardEvent) => {
    if (e.key === 'Escape' && escape.current) {
      e.preventDefault();
      escape.current();
      return;
    }
    if (dialog.current) wrap_tab(e, dialog.current);
  };
}

/**
 * Tab on the last control of `within` goes to its first, Shift+Tab on the first (or on `within`
 * itself) to the last: the focus goes round instead of leaving. Only controls that show count.
 */
export function wrap_tab(e: KeyboardEvent, within: HTMLElement): void {
  // WebKitGTK names Shift+Tab (the desktop's ISO_Left_Tab) by its code only.
  const tab = e.key === 'Tab' || e.code === 'Tab' || e.keyCode === 9;
  if (!tab || e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
  const items = [...within.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.getClientRects().length > 0 && !el.closest('[inert]'));
  if (items.length === 0) return;
  const first = items[0]!;
  const last = items[items.length - 1]!;
  const at = document.activeElement;
  if (e.shiftKey && (at === first || at === within || at === document.body)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && at === last) {
    e.preventDefault();
    first.focus();
  }
}

/**
 * A stepped modal (the welcome tour is one): overlay, card, skip button, step icon, title, text,
 * position dots and the button row (`children`). A modal dialog for keyboard users too
 * (useDialogFocus); Escape calls `onEscape`. A view's own dialog is `Dialog` (dialog.tsx).
 */
export function ModalFrame(props: {
  icon?: ComponentChildren;
  title: ComponentChildren;
  text?: ComponentChildren;
  step?: number;
  steps?: number;
  skipLabel?: string;
  onSkip?: () => void;
  labelledBy?: string;
  onEscape?: () => void;
  children?: ComponentChildren;
}) {
  const titleId = props.labelledBy ?? 'kv-modal-title';
  const dialog = useRef<HTMLDivElement>(null);
  const onKeyDown = useDialogFocus(dialog, props.onEscape);
  return (
    <div class="kv-modal-overlay">
      <div class="kv-modal" role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1} ref={dialog} onKeyDown={onKeyDown}>
        {props.onSkip ? (
          <button type="button" class="kv-btn kv-btn-ghost kv-modal-skip" onClick={props.onSkip}>
            {props.skipLabel ?? 'Überspringen'}
          </button>
        ) : null}
        {props.icon !== undefined ? (
          <div class="kv-modal-icon" aria-hidden="true">
            {props.icon}
          </div>
        ) : null}
        <h2 class="kv-modal-title" id={titleId}>
          {props.title}
        </h2>
        {props.text !== undefined ? <div class="kv-modal-text">{props.text}</div> : null}
        {props.steps && props.steps > 1 ? (
          <div class="kv-modal-dots" aria-hidden="true">
            {Array.from({ length: props.steps }, (_, i) => (
              <span key={i} class={cx('kv-modal-dot', i === props.step && 'is-active')} />
            ))}
          </div>
        ) : null}
        <div class="kv-modal-actions">{props.children}</div>
      </div>
    </div>
  );
}
