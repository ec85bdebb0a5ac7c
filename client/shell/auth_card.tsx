// The sign-in card frame shared by every signed-out view and the verification result views.
import type { ComponentChildren } from 'preact';
import { useEffect } from 'preact/hooks';
import { LogoMark } from '../theme/components';

export function AuthCard(props: { heading: string; large?: boolean; byline?: string; children: ComponentChildren }) {
  return (
    <div class="kv-login-wrap">
      <div class="kv-login-card">
        <div class="kv-login-brand">
          <LogoMark width={48} title="SOLVANE" />
          <div>
            <h1
              class={props.large ? 'kv-display kv-display-lg' : 'kv-display'}
              style={{ margin: 0, fontWeight: 400, lineHeight: props.large ? 1 : 1.1 }}
            >
              {props.heading}
            </h1>
            {props.byline ? (
              <div class="kv-subtle" style={{ fontSize: '11px', letterSpacing: '0.14em', textTransform: 'uppercase' }}>
                {props.byline}
              </div>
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
  return <strong style={{ fontFamily: 'var(--kv-font-mono)', fontSize: '13px' }}>{props.children}</strong>;
}

/** A label hint beside a field label, in the subtle colour at normal weight. */
export function Hint(props: { children: ComponentChildren }) {
  return <span style={{ color: 'var(--kv-fg-subtle)', fontWeight: 400 }}>{props.children}</span>;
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
