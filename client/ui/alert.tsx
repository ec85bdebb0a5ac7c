// Alerts, and the one display of a view's, a step's or a form's results.
import type { ComponentChildren, JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { tone_class, type Tone } from '../theme/looks';
import { cx } from './cx';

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
  const role = props.quiet ? undefined : look.role;
  // Screen readers announce a live region when content is added to it, not when it arrives with
  // its content: the region comes first, empty, and the element with its text right after the first
  // frame (WebKit reports an added child of a live region, not a changed text). Re-rendering the
  // same text announces nothing again.
  const [arrived, setArrived] = useState(role === undefined);
  useEffect(() => setArrived(true), []);
  return (
    <div
      class={cx('kv-alert', tone_class(look.tone), props.variant === 'error' && 'kv-alert-err', props.class)}
      role={role}
      style={props.style}
    >
      <span aria-hidden="true">{props.icon ?? look.icon}</span>
      {arrived ? <div>{props.children}</div> : null}
    </div>
  );
}

/**
 * The one display of results: a view's above its body, a wizard step's under its fields, a form's
 * error. The success text and the error text, each when set; nothing when neither is. `class`
 * places the group.
 */
export function AlertLines(props: { notice?: string | null; error?: string | null; class?: string }) {
  const { notice, error } = props;
  if (!notice && !error) return null;
  return (
    <div class={cx('kv-alert-lines', props.class)}>
      {notice ? <Alert variant="success">{notice}</Alert> : null}
      {error ? <Alert variant="error">{error}</Alert> : null}
    </div>
  );
}
