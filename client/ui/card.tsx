// Cards, list rows, avatars and badges.
import type { ComponentChildren, JSX } from 'preact';
import { sender_initials } from '../core/format';
import { badge_class, type BadgeTone } from '../theme/looks';
import { cx } from './cx';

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
