// The shared view components. Views put these together and add only small per-use spacing.
import type { ComponentChildren, JSX, Ref } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { sender_initials } from '../core/format';
import { badge_class, tone_class, type BadgeTone, type Tone } from './looks';

/** Joins the class names that are set. */
export const cx = (...parts: Array<string | false | null | undefined>) => parts.filter(Boolean).join(' ');

export const NBSP = '\u00a0';

// --- spinner and busy buttons -----------------------------------------------------------------

export function Spinner(props: { class?: string }) {
  return <span class={cx('kv-spinner', props.class)} aria-hidden="true" />;
}

type ButtonProps = Omit<JSX.ButtonHTMLAttributes<HTMLButtonElement>, 'size' | 'type' | 'disabled'> & {
  variant?: 'default' | 'primary' | 'ghost';
  size?: 'md' | 'lg';
  block?: boolean;
  /** While true the button is disabled, marked `aria-busy` and shows the spinner, a no-break space and `busyText`. */
  busy?: boolean;
  /** Short text ending in "…"; a narrow button passes just "…" and keeps its label as its name. */
  busyText?: string;
  type?: 'button' | 'submit' | 'reset';
  disabled?: boolean;
};

/** A busy text that says nothing by itself ("…"): the button's label has to go on naming it. */
const wordless = (text: string) => text.replace(/[\s…]/g, '') === '';

function BusyFace(props: { text: string; label: ComponentChildren }) {
  if (!wordless(props.text)) {
    return (
      <>
        <Spinner />
        {NBSP}
        {props.text}
      </>
    );
  }
  return (
    <>
      <Spinner />
      <span aria-hidden="true">
        {NBSP}
        {props.text}
      </span>
      <span class="kv-sr-only">{props.label}</span>
    </>
  );
}

/**
 * A button disabled while busy drops the keyboard focus to the page; when the call ends with the
 * button still there and the focus still nowhere, it comes back, so keyboard and screen-reader
 * users go on from where they were.
 */
function useFocusThroughBusy(busy: boolean) {
  const el = useRef<HTMLButtonElement>(null);
  const had = useRef(false);
  // Read while rendering the busy face: the button is not disabled yet and still holds the focus.
  if (busy && !had.current && el.current && globalThis.document?.activeElement === el.current) had.current = true;
  useLayoutEffect(() => {
    if (busy || !had.current) return;
    had.current = false;
    const at = document.activeElement;
    if (el.current?.isConnected && (!at || at === document.body)) el.current.focus();
  }, [busy]);
  return el;
}

export function Button({ variant = 'default', size = 'md', block, busy, busyText = '…', class: klass, disabled, type = 'button', children, ...rest }: ButtonProps) {
  const el = useFocusThroughBusy(busy === true);
  return (
    <button
      {...rest}
      ref={el}
      type={type}
      class={cx('kv-btn', variant === 'primary' && 'kv-btn-primary', variant === 'ghost' && 'kv-btn-ghost', size === 'lg' && 'kv-btn-lg', block && 'kv-btn-block', klass as string)}
      disabled={disabled || busy}
      aria-busy={busy ? 'true' : undefined}
    >
      {busy ? <BusyFace text={busyText} label={children} /> : children}
    </button>
  );
}

/** A compact filter switch whose state shows in its look; the "✓" marks it on. */
export function ToggleChip(props: { on: boolean; onToggle: () => void; children: ComponentChildren; title?: string; disabled?: boolean }) {
  return (
    <button
      type="button"
      class={cx('kv-toggle-chip', props.on && 'kv-toggle-chip--on')}
      aria-pressed={props.on ? 'true' : 'false'}
      title={props.title}
      disabled={props.disabled}
      onClick={props.onToggle}
    >
      {props.children}
      {props.on ? ' ✓' : null}
    </button>
  );
}

// --- fields -----------------------------------------------------------------------------------

export function Field(props: { label: ComponentChildren; for?: string; children: ComponentChildren; class?: string }) {
  return (
    <div class={cx('kv-field', props.class)}>
      <label class="kv-label" for={props.for}>
        {props.label}
      </label>
      {props.children}
    </div>
  );
}

// Function components do not receive `ref`; pass `inputRef` to reach the element (focus etc.).
export type InputProps = Omit<JSX.InputHTMLAttributes<HTMLInputElement>, 'ref'> & { inputRef?: Ref<HTMLInputElement> };

export function Input({ class: klass, inputRef, ...rest }: InputProps) {
  return <input {...rest} ref={inputRef} class={cx('kv-input', klass as string)} />;
}

export type SelectProps = Omit<JSX.SelectHTMLAttributes<HTMLSelectElement>, 'ref'> & { selectRef?: Ref<HTMLSelectElement> };

export function Select({ class: klass, selectRef, ...rest }: SelectProps) {
  return <select {...rest} ref={selectRef} class={cx('kv-input', klass as string)} />;
}

// --- cards, rows, avatars, badges -------------------------------------------------------------

export function Card(props: JSX.HTMLAttributes<HTMLDivElement>) {
  const { class: klass, ...rest } = props;
  return <div {...rest} class={cx('kv-card', klass as string)} />;
}

/** Sender initials in a circle; `lg` is the message header's 44 px form. */
export function Avatar(props: { name?: string | null; text?: string; title?: string; size?: 'md' | 'lg' }) {
  return (
    <div class={cx('kv-msg-avatar', props.size === 'lg' && 'kv-avatar-lg')} aria-hidden="true" title={props.title}>
      {props.text ?? sender_initials(props.name)}
    </div>
  );
}

/** A list row: avatar (or any leading cell), main column and meta column. */
export function ListRow(props: {
  lead?: ComponentChildren;
  from: ComponentChildren;
  subject?: ComponentChildren;
  meta?: ComponentChildren;
  children?: ComponentChildren;
  onClick?: () => void;
  class?: string;
  style?: JSX.CSSProperties;
}) {
  return (
    <div class={cx('kv-msg', props.class)} style={props.style} onClick={props.onClick}>
      {props.lead}
      <div class="kv-msg-main">
        <div class="kv-msg-from">{props.from}</div>
        {props.subject !== undefined ? <div class="kv-msg-subject">{props.subject}</div> : null}
        {props.children}
      </div>
      {props.meta !== undefined ? <div class="kv-msg-meta">{props.meta}</div> : null}
    </div>
  );
}

export function Badge(props: { tone: BadgeTone; dot?: boolean; children: ComponentChildren; title?: string; class?: string; id?: string }) {
  return (
    <span class={cx(badge_class(props.tone), props.class)} title={props.title} id={props.id}>
      {props.dot ? <span class="kv-badge-dot" aria-hidden="true" /> : null}
      {props.children}
    </span>
  );
}

// --- tabs -------------------------------------------------------------------------------------

export interface TabItem<K> {
  key: K;
  label: ComponentChildren;
  title?: string;
}

interface TabsProps<K> {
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
function move_focus(e: KeyboardEvent): void {
  const tabs = [...(e.currentTarget as HTMLElement).querySelectorAll<HTMLElement>('[role="tab"]')];
  const at = tabs.indexOf(e.target as HTMLElement);
  if (at < 0) return;
  const next = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 }[e.key];
  if (next === undefined) return;
  e.preventDefault();
  tabs[(next + tabs.length) % tabs.length]?.focus();
}

function TabButtons<K extends string | number>(props: TabsProps<K> & { shown: ReadonlyArray<TabItem<K>> }) {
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
export function Tabs<K extends string | number>(props: TabsProps<K>) {
  if (props.moreLabel && props.variant === 'pill') return <OverflowTabs {...props} moreLabel={props.moreLabel} />;
  return (
    <div class={cx(props.variant === 'pill' ? 'kv-nav' : 'kv-account-tabs', props.class)} role="tablist" aria-label={props.label} onKeyDown={move_focus}>
      <TabButtons {...props} shown={props.items} />
    </div>
  );
}

/** How many tabs fit into `room` px, the "more" button included when not all fit; all before layout. */
export function tabs_that_fit(widths: readonly number[], more: number, gap: number, frame: number, room: number): number {
  if (!(room > 0)) return widths.length;
  const total = (n: number) => widths.slice(0, n).reduce((a, w) => a + w, 0) + gap * Math.max(0, n - 1) + frame;
  if (total(widths.length) <= room) return widths.length;
  let n = widths.length - 1;
  while (n > 0 && total(n) + gap + more > room) n--;
  return n;
}

function OverflowTabs<K extends string | number>(props: TabsProps<K> & { moreLabel: string }) {
  const wrap = useRef<HTMLDivElement>(null);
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
    <div class={cx('kv-nav-wrap', props.class)} ref={wrap} onKeyDown={escape_menu}>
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
    </div>
  );
}

// --- alerts and blocks ------------------------------------------------------------------------

export type AlertVariant = 'error' | 'success' | 'warning' | 'info';

const ALERT_LOOK: Record<AlertVariant, { icon: string; role?: 'alert' | 'status'; tone: Tone }> = {
  error: { icon: '⚠', role: 'alert', tone: 'err' },
  success: { icon: '✓', role: 'status', tone: 'ok' },
  warning: { icon: '⚠', tone: 'warn' },
  info: { icon: 'ℹ', tone: 'muted' },
};

/**
 * An alert: errors are announced as alerts, results as status; warnings and notes are not announced.
 * `quiet` keeps the look without the announcement (an error that is history, not news).
 */
export function Alert(props: {
  variant: AlertVariant;
  icon?: string;
  quiet?: boolean;
  class?: string;
  children: ComponentChildren;
  style?: JSX.CSSProperties;
}) {
  const look = ALERT_LOOK[props.variant];
  return (
    <div
      class={cx('kv-alert', tone_class(look.tone), props.variant === 'error' && 'kv-alert-err', props.class)}
      role={props.quiet ? undefined : look.role}
      style={props.style}
    >
      <span aria-hidden="true">{props.icon ?? look.icon}</span>
      <div>{props.children}</div>
    </div>
  );
}

export function EmptyBlock(props: { icon: ComponentChildren; children: ComponentChildren }) {
  return (
    <div class="kv-empty">
      <div class="kv-empty-icon">{props.icon}</div>
      {props.children}
    </div>
  );
}

export function LoadingBlock(props: { text?: string }) {
  return (
    <div class="kv-empty" aria-busy="true">
      <div class="kv-empty-icon">
        <Spinner />
      </div>
      <div>{props.text ?? 'Lade …'}</div>
    </div>
  );
}

export function SkeletonBar(props: { width?: number; height?: number; radius?: number }) {
  return (
    <span
      class="kv-skel"
      style={{ width: `${props.width ?? 120}px`, height: `${props.height ?? 10}px`, borderRadius: `${props.radius ?? 4}px` }}
    />
  );
}

export function SkeletonList(props: { rows?: number }) {
  const rows = Array.from({ length: props.rows ?? 4 }, (_, i) => i);
  return (
    <div class="kv-card-list" aria-busy="true">
      {rows.map((i) => (
        <div class="kv-msg kv-skel-row" key={i}>
          <div class="kv-msg-avatar" />
          <div class="kv-msg-main">
            <div class="kv-msg-from">
              <SkeletonBar width={140} />
            </div>
            <div class="kv-skel-line2">
              <SkeletonBar width={260} />
            </div>
          </div>
          <div class="kv-msg-meta">
            <SkeletonBar width={72} height={18} radius={999} />
          </div>
        </div>
      ))}
    </div>
  );
}

// --- modal ------------------------------------------------------------------------------------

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
 * The modal frame of the welcome tour: overlay, card, skip button, step icon, title, text,
 * position dots and the button row (`children`). A modal dialog for keyboard users too
 * (useDialogFocus); Escape calls `onEscape`.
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

export { LogoMark } from './logo';
