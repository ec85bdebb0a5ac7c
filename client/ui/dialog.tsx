// A modal dialog of a view's own (where the standard OK/Cancel question is not enough): the theme's
// modal layer and panel with the theme's keyboard handling, cancelled by Escape or a click on the
// layer. The control marked `data-autofocus` takes the focus when it opens.
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { useDialogFocus } from './modal';

export function Dialog(props: {
  /** Id of the element that names the dialog (its title). */
  labelledBy: string;
  onCancel: () => void;
  children: ComponentChildren;
}) {
  const panel = useRef<HTMLDivElement>(null);
  const onKeyDown = useDialogFocus(panel, props.onCancel);
  useLayoutEffect(() => {
    panel.current?.querySelector<HTMLElement>('[data-autofocus]')?.focus();
  }, []);
  return (
    <div
      class="kv-modal-overlay"
      onClick={(e: MouseEvent) => {
        if (e.target === e.currentTarget) props.onCancel();
      }}
    >
      <div ref={panel} class="kv-modal kv-dialog" role="dialog" aria-modal="true" aria-labelledby={props.labelledBy} tabIndex={-1} onKeyDown={onKeyDown}>
        {props.children}
      </div>
    </div>
  );
}
