// A modal dialog of a view's own (where the standard OK/Cancel question is not enough): the theme's
// modal layer and panel, cancelled by Escape or a click on the layer, with the keyboard kept inside
// and given back to where it was when the dialog closes.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

export function Dialog(props: {
  /** Id of the element that names the dialog (its title). */
  labelledBy: string;
  onCancel: () => void;
  children: ComponentChildren;
}) {
  const panel = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const first = panel.current?.querySelector<HTMLElement>('[data-autofocus]') ?? panel.current?.querySelector<HTMLElement>(FOCUSABLE);
    first?.focus();
    return () => {
      if (before && before.isConnected) before.focus();
    };
  }, []);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      props.onCancel();
      return;
    }
    if (e.key !== 'Tab' || !panel.current) return;
    const items = [...panel.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (items.length === 0) return;
    const first = items[0]!;
    const last = items[items.length - 1]!;
    if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  };

  return (
    <div
      class="kv-modal-overlay"
      onClick={(e: MouseEvent) => {
        if (e.target === e.currentTarget) props.onCancel();
      }}
    >
      <div ref={panel} class="kv-modal kv-dialog" role="dialog" aria-modal="true" aria-labelledby={props.labelledBy} onKeyDown={onKeyDown}>
        {props.children}
      </div>
    </div>
  );
}
