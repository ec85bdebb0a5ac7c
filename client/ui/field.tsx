// A labelled field, and the text input and select inside one.
import type { ComponentChildren, JSX, Ref } from 'preact';
import { cx } from './cx';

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
