// The sign-in card frame shared by every signed-out view and the verification result views.
import type { ComponentChildren } from 'preact';
import { useEffect } from 'preact/hooks';
import { LogoMark } from '../ui';

export function AuthCard(props: { heading: string; large?: boolean; byline?: string; children: ComponentChildren }) {
  return (
    <div class="kv-login-wrap">
      <div class="kv-login-card">
        <div class="kv-login-brand">
          <LogoMark width={48} title="SOLVANE" />
          <div>
            <h1 class={props.large ? 'kv-display kv-login-heading kv-display-lg' : 'kv-display kv-login-heading'}>{props.heading}</h1>
            {props.byline ? (
              <div class="kv-subtle kv-login-byline">{props.byline}</div>
            ) : null}
          </div>
        </div>
        {props.children}
      </div>
    </div>
  );
}

/** An address shown inside a sentence: bold, monospace, 13 px. */
export function Addr(props: { children: ComponentChildren }) {
  return <strong class="kv-addr">{props.children}</strong>;
}

/** A label hint beside a field label, in the subtle colour at normal weight. */
export function Hint(props: { children: ComponentChildren }) {
  return <span class="kv-hint">{props.children}</span>;
}

/** Focuses the field with this id once when the view opens. */
export function useAutoFocus(id: string): void {
  useEffect(() => {
    document.getElementById(id)?.focus();
  }, []);
}

/** A link that acts as a button: keeps the link look, never navigates. */
export function ActionLink(props: { onClick: () => void; children: ComponentChildren }) {
  return (
    <a
      href="#"
      onClick={(e) => {
        e.preventDefault();
        props.onClick();
      }}
    >
      {props.children}
    </a>
  );
}
