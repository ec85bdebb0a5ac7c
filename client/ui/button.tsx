// Buttons: the spinner, and the button that stays itself (width, focus) while busy.
import type { ComponentChildren, JSX } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { cx, NBSP } from './cx';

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
