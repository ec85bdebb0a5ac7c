// Pieces the list views share: the page head with its count and "Aktualisieren", and the
// red-text button for a row's destructive action.
import type { ComponentChildren, ComponentProps } from 'preact';
import { Button } from './button';
import { cx } from './cx';
import { tone_class } from '../theme/looks';

export function ListHead(props: {
  title: string;
  /** Shown once the list has loaded; null hides it. */
  count: string | null;
  /** "Aktualisieren" is offered only while this is true. */
  canReload: boolean;
  onReload: () => void;
  /** Further buttons after "Aktualisieren". */
  children?: ComponentChildren;
}) {
  return (
    <div class="kv-page-head">
      <h1 class="kv-title">{props.title}</h1>
      {props.count !== null ? <span class="kv-count">{props.count}</span> : null}
      <div class="kv-actions">
        <Button disabled={!props.canReload} onClick={props.onReload}>
          Aktualisieren
        </Button>
        {props.children}
      </div>
    </div>
  );
}

export function DangerButton(props: ComponentProps<typeof Button>) {
  return <Button {...props} class={cx(tone_class('err'), 'kv-tone-text', props.class as string | undefined)} />;
}
