// The shared view components. Views put these together and add only small per-use spacing.
import type { ComponentChildren, JSX, Ref } from 'preact';
import { badge_class, sender_initials, tone_colors } from '../core/format';
import type { BadgeTone } from '../core/format';

const cx = (...parts: Array<string | false | null | undefined>) => parts.filter(Boolean).join(' ');

export const NBSP = '\u00a0';

// --- spinner and busy buttons -----------------------------------------------------------------

export function Spinner(props: { class?: string }) {
  return <span class={cx('kv-spinner', props.class)} aria-hidden="true" />;
}

type ButtonProps = Omit<JSX.ButtonHTMLAttributes<HTMLButtonElement>, 'size' | 'type' | 'disabled'> & {
  variant?: 'default' | 'primary' | 'ghost';
  size?: 'md' | 'lg';
  block?: boolean;
  /** While true the button is disabled and shows the spinner, a no-break space and `busyText`. */
  busy?: boolean;
  /** Short text ending in "…"; a narrow button passes just "…". */
  busyText?: string;
  type?: 'button' | 'submit' | 'reset';
  disabled?: boolean;
};

export function Button({ variant = 'default', size = 'md', block, busy, busyText = '…', class: klass, disabled, type = 'button', children, ...rest }: ButtonProps) {
  return (
    <button
      {...rest}
      type={type}
      class={cx('kv-btn', variant === 'primary' && 'kv-btn-primary', variant === 'ghost' && 'kv-btn-ghost', size === 'lg' && 'kv-btn-lg', block && 'kv-btn-block', klass as string)}
      disabled={disabled || busy}
      aria-busy={busy ? 'true' : undefined}
    >
      {busy ? (
        <>
          <Spinner />
          {NBSP}
          {busyText}
        </>
      ) : (
        children
      )}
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

export function Avatar(props: { name?: string | null; text?: string; title?: string }) {
  return (
    <div class="kv-msg-avatar" aria-hidden="true" title={props.title}>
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

export function Badge(props: { tone: BadgeTone; dot?: boolean; children: ComponentChildren; title?: string; style?: JSX.CSSProperties }) {
  return (
    <span class={badge_class(props.tone)} title={props.title} style={props.style}>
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

/**
 * A tab list: `underline` for tabs over a page (mailbox tabs, account page), `pill` for the top
 * bar's navigation. The selected tab is the only one in the Tab order; the arrow keys, Home and
 * End move between the tabs and Enter or Space picks one, as in desktop tab strips.
 */
export function Tabs<K extends string | number>(props: {
  items: ReadonlyArray<TabItem<K>>;
  active: K | null;
  onSelect: (key: K) => void;
  variant?: 'underline' | 'pill';
  label?: string;
  class?: string;
}) {
  const pill = props.variant === 'pill';
  const focusable = props.items.some((i) => i.key === props.active) ? props.active : props.items[0]?.key;
  const onKeyDown = (e: KeyboardEvent) => {
    const tabs = [...(e.currentTarget as HTMLElement).querySelectorAll<HTMLElement>('[role="tab"]')];
    const at = tabs.indexOf(e.target as HTMLElement);
    if (at < 0) return;
    const next = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 }[e.key];
    if (next === undefined) return;
    e.preventDefault();
    tabs[(next + tabs.length) % tabs.length]?.focus();
  };
  return (
    <div class={cx(pill ? 'kv-nav' : 'kv-account-tabs', props.class)} role="tablist" aria-label={props.label} onKeyDown={onKeyDown}>
      {props.items.map((item) => {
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
    </div>
  );
}

// --- alerts and blocks ------------------------------------------------------------------------

export type AlertVariant = 'error' | 'success' | 'warning' | 'info';

const ALERT_LOOK: Record<AlertVariant, { icon: string; role?: 'alert' | 'status'; tone?: 'ok' | 'warn' | 'muted' }> = {
  error: { icon: '⚠', role: 'alert' },
  success: { icon: '✓', role: 'status', tone: 'ok' },
  warning: { icon: '⚠', tone: 'warn' },
  info: { icon: 'ℹ', tone: 'muted' },
};

/** An alert: errors are announced as alerts, results as status; warnings and notes are not announced. */
export function Alert(props: { variant: AlertVariant; icon?: string; children: ComponentChildren; style?: JSX.CSSProperties }) {
  const look = ALERT_LOOK[props.variant];
  const colours = look.tone ? tone_colors(look.tone) : undefined;
  return (
    <div class={cx('kv-alert', props.variant === 'error' && 'kv-alert-err')} role={look.role} style={{ ...colours, ...props.style }}>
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

/**
 * The modal frame of the welcome tour: overlay, card, skip button, step icon, title, text,
 * position dots and the button row (`children`).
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
  children?: ComponentChildren;
}) {
  const titleId = props.labelledBy ?? 'kv-modal-title';
  return (
    <div class="kv-modal-overlay">
      <div class="kv-modal" role="dialog" aria-modal="true" aria-labelledby={titleId}>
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
