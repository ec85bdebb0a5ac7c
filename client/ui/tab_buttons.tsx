// The tabs themselves, shared by both tab lists: the items, the arrow keys between them.
import type { ComponentChildren } from 'preact';
import { cx } from './cx';

export interface TabItem<K> {
  key: K;
  label: ComponentChildren;
  title?: string;
}

export interface TabsProps<K> {
  items: ReadonlyArray<TabItem<K>>;
  active: K | null;
  onSelect: (key: K) => void;
  variant?: 'underline' | 'pill';
  label?: string;
  class?: string;
  /**
   * Pill only: when the tabs do not fit, the last ones move into a menu behind a button with this
   * label, so nothing beside the tabs is ever pushed out of the window.
   */
  moreLabel?: string;
}

// Arrow keys, Home and End move the focus between the tabs; Enter or Space picks one.
export function move_focus(e: KeyboardEvent): void {
  const tabs = [...(e.currentTarget as HTMLElement).querySelectorAll<HTMLElement>('[role="tab"]')];
  const at = tabs.indexOf(e.target as HTMLElement);
  if (at < 0) return;
  const next = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 }[e.key];
  if (next === undefined) return;
  e.preventDefault();
  tabs[(next + tabs.length) % tabs.length]?.focus();
}

export function TabButtons<K extends string | number>(props: TabsProps<K> & { shown: ReadonlyArray<TabItem<K>> }) {
  const pill = props.variant === 'pill';
  const focusable = props.shown.some((i) => i.key === props.active) ? props.active : props.shown[0]?.key;
  return (
    <>
      {props.shown.map((item) => {
        const on = item.key === props.active;
        return (
          <button
            key={item.key}
            type="button"
            role="tab"
            aria-selected={on ? 'true' : 'false'}
            tabIndex={item.key === focusable ? 0 : -1}
            class={cx(pill ? 'kv-nav-item' : 'kv-tab', on && 'is-active')}
            title={item.title}
            onClick={() => props.onSelect(item.key)}
          >
            {item.label}
          </button>
        );
      })}
    </>
  );
}

/**
 * A tab list: `underline` for tabs over a page (mailbox tabs, account page), `pill` for the top
 * bar's navigation. The selected tab is the only one in the Tab order, as in desktop tab strips.
 */
