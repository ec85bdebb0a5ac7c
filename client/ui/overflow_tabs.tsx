// The main navigation's tab list: the tabs that do not fit the window move into a "Mehr" menu.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { cx } from './cx';
import { move_focus, TabButtons, type TabsProps } from './tab_buttons';

/** How many tabs fit into `room` px, the "more" button included when not all fit; all before layout. */
export function tabs_that_fit(widths: readonly number[], more: number, gap: number, frame: number, room: number): number {
  if (!(room > 0)) return widths.length;
  const total = (n: number) => widths.slice(0, n).reduce((a, w) => a + w, 0) + gap * Math.max(0, n - 1) + frame;
  if (total(widths.length) <= room) return widths.length;
  let n = widths.length - 1;
  while (n > 0 && total(n) + gap + more > room) n--;
  return n;
}

export function OverflowTabs<K extends string | number>(props: TabsProps<K> & { moreLabel: string }) {
  const wrap = useRef<HTMLElement>(null);
  const measure = useRef<HTMLDivElement>(null);
  const [fit, setFit] = useState(props.items.length);
  const [open, setOpen] = useState(false);
  const menu = useRef<HTMLDivElement>(null);

  // An opened menu takes the focus on its current (or first) entry before it paints, so a key
  // pressed right after opening already moves within it.
  useLayoutEffect(() => {
    if (!open) return;
    const entries = [...(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    (entries.find((el) => el.classList.contains('is-active')) ?? entries[0])?.focus();
  }, [open]);
  const move_in_menu = (e: KeyboardEvent) => {
    const entries = [...(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    const at = entries.indexOf(e.target as HTMLElement);
    const next = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: entries.length - 1 }[e.key];
    if (next === undefined) return;
    e.preventDefault();
    entries[(next + entries.length) % entries.length]?.focus();
  };

  useLayoutEffect(() => {
    const w = wrap.current;
    const m = measure.current;
    if (!w || !m) return;
    const update = () => {
      const buttons = [...m.children] as HTMLElement[];
      const widths = buttons.slice(0, -1).map((b) => b.getBoundingClientRect().width);
      const more = buttons[buttons.length - 1]?.getBoundingClientRect().width ?? 0;
      const cs = getComputedStyle(m);
      const gap = parseFloat(cs.columnGap) || 0;
      const frame = m.getBoundingClientRect().width - (m.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight)) || 0;
      setFit(tabs_that_fit(widths, more, gap, frame, w.getBoundingClientRect().width));
    };
    const RO = (globalThis as { ResizeObserver?: typeof ResizeObserver }).ResizeObserver;
    // The observer's first report comes after the browser's own layout and before the paint;
    // measuring here at once would force an extra layout of the half-built page on every mount.
    if (!RO) update();
    const ro = RO ? new RO(update) : null;
    ro?.observe(w);
    ro?.observe(m);
    const fonts = (globalThis.document as Document | undefined)?.fonts;
    fonts?.addEventListener?.('loadingdone', update);
    return () => {
      ro?.disconnect();
      fonts?.removeEventListener?.('loadingdone', update);
    };
  }, [props.items.length]);

  // Listeners go in before the browser paints the open menu, so no click or key can come
  // between the menu showing and the menu listening.
  useLayoutEffect(() => {
    if (!open) return;
    const close = (e: MouseEvent) => {
      if (!wrap.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', close);
    return () => document.removeEventListener('mousedown', close);
  }, [open]);
  // Escape closes the menu and hands the focus back to "more"; it goes no further, so a view
  // behind the menu does not take it as its own Escape.
  const escape_menu = (e: KeyboardEvent) => {
    if (!open || e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    setOpen(false);
    wrap.current?.querySelector<HTMLElement>('.kv-nav-more')?.focus();
  };

  const shown = props.items.slice(0, fit);
  const rest = props.items.slice(fit);
  const activeInRest = rest.some((i) => i.key === props.active);
  const pick = (key: K) => {
    setOpen(false);
    props.onSelect(key);
  };
  return (
    // The one list that overflows into "Mehr" is a page's navigation: its region, named as its list.
    <nav class={cx('kv-nav-wrap', props.class)} aria-label={props.label} ref={wrap} onKeyDown={escape_menu}>
      {/* Every tab at its natural width, invisible: the room the tabs want and what each one takes. */}
      <div class="kv-nav kv-nav-measure" aria-hidden="true" ref={measure}>
        {props.items.map((i) => (
          <span key={i.key} class="kv-nav-item">
            {i.label}
          </span>
        ))}
        <span class="kv-nav-item">{props.moreLabel} ▾</span>
      </div>
      <div class="kv-nav kv-nav-shown">
        <div class="kv-nav-tabs" role="tablist" aria-label={props.label} onKeyDown={move_focus}>
          <TabButtons {...props} shown={shown} />
        </div>
        {rest.length > 0 ? (
          <button
            type="button"
            class={cx('kv-nav-item kv-nav-more', activeInRest && 'is-active')}
            aria-haspopup="menu"
            aria-expanded={open ? 'true' : 'false'}
            onClick={() => setOpen(!open)}
          >
            {props.moreLabel} ▾
          </button>
        ) : null}
        {open && rest.length > 0 ? (
          <div class="kv-menu" role="menu" aria-label={props.moreLabel} ref={menu} onKeyDown={move_in_menu}>
            {rest.map((i) => (
              <button
                key={i.key}
                type="button"
                role="menuitem"
                class={cx('kv-menu-item', i.key === props.active && 'is-active')}
                onClick={() => pick(i.key)}
              >
                {i.label}
              </button>
            ))}
          </div>
        ) : null}
      </div>
    </nav>
  );
}
