// A chip that is switched on and off.
import type { ComponentChildren } from 'preact';
import { cx } from './cx';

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
