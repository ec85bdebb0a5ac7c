// The top bar: brand, main navigation and the signed-in user's block. Its empty area moves the
// window inside the host.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { topbar_drag_handlers } from '../core/host';
import type { Customer } from '../core/records';
import { Button, LogoMark, Tabs } from '../ui';
import { NAV_ITEMS, type MainRoute } from './routes';

export function customer_label(c: Customer): string {
  return c.email || c.name;
}

/**
 * The signed-in address. When it no longer fits, it is hidden rather than cut to a "d…" that tells
 * nothing; it keeps its place, so it shows again as soon as the window has room.
 */
function Who(props: { label: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  const [cut, setCut] = useState(false);
  useLayoutEffect(() => {
    const el = ref.current;
    const RO = (globalThis as { ResizeObserver?: typeof ResizeObserver }).ResizeObserver;
    if (!el || !RO) return;
    const ro = new RO(() => setCut(el.scrollWidth > el.clientWidth + 1));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  return (
    <span ref={ref} class={cut ? 'kv-muted kv-topbar-who is-cut' : 'kv-muted kv-topbar-who'} title={props.label}>
      {props.label}
    </span>
  );
}

export function TopBar(props: {
  customer: Customer | null;
  showNav: boolean;
  route: MainRoute;
  onNavigate: (name: (typeof NAV_ITEMS)[number]['name']) => void;
  onSignOut: () => void;
}) {
  return (
    <header class="kv-topbar" aria-label="Kopfzeile" onMouseDown={topbar_drag_handlers.onMouseDown} onDblClick={topbar_drag_handlers.onDblClick}>
      <div class="kv-brand">
        <LogoMark height={36} title="SOLVANE" />
        <span>
          {'SOLVANE '}
          <span class="kv-brand-sub">Kivora</span>
        </span>
      </div>
      {props.showNav ? (
        <Tabs
          variant="pill"
          class="kv-topbar-nav"
          label="Hauptnavigation"
          moreLabel="Mehr"
          active={props.route.name === 'detail' ? null : props.route.name}
          onSelect={props.onNavigate}
          items={NAV_ITEMS.map((item) => ({ key: item.name, label: item.label }))}
        />
      ) : null}
      {props.customer ? (
        <>
          <Who label={customer_label(props.customer)} />
          <Button variant="ghost" class="kv-topbar-signout" onClick={props.onSignOut}>
            Abmelden
          </Button>
        </>
      ) : null}
    </header>
  );
}
