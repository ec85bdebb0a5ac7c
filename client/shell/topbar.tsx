// The top bar: brand, main navigation and the signed-in user's block. Its empty area moves the
// window inside the host.
import { topbar_drag_handlers } from '../core/host';
import { Button, LogoMark } from '../theme/components';
import { NAV_ITEMS, type MainRoute } from './routes';
import type { Customer } from './root';

export function customer_label(c: Customer): string {
  const email = typeof c.email === 'string' ? c.email : '';
  const name = typeof c.name === 'string' ? c.name : '';
  return email || name;
}

export function TopBar(props: {
  customer: Customer | null;
  showNav: boolean;
  route: MainRoute;
  onNavigate: (name: (typeof NAV_ITEMS)[number]['name']) => void;
  onSignOut: () => void;
}) {
  return (
    <header class="kv-topbar" onMouseDown={topbar_drag_handlers.onMouseDown} onDblClick={topbar_drag_handlers.onDblClick}>
      <div class="kv-brand" style={{ whiteSpace: 'nowrap', flexShrink: 0 }}>
        <LogoMark width={26} title="SOLVANE" />
        <span>
          {'SOLVANE '}
          <span class="kv-brand-sub">Kivora</span>
        </span>
      </div>
      {props.showNav ? (
        <nav class="kv-nav" role="tablist" aria-label="Hauptnavigation" style={{ marginLeft: '24px' }}>
          {NAV_ITEMS.map((item) => {
            const active = item.name === props.route.name;
            return (
              <button
                key={item.name}
                type="button"
                role="tab"
                aria-selected={active ? 'true' : 'false'}
                class={active ? 'kv-nav-item is-active' : 'kv-nav-item'}
                onClick={() => props.onNavigate(item.name)}
              >
                {item.label}
              </button>
            );
          })}
        </nav>
      ) : null}
      {props.customer ? (
        <div class="kv-topbar-right">
          <span class="kv-muted kv-topbar-who" style={{ fontSize: '13px' }} title={customer_label(props.customer)}>
            {customer_label(props.customer)}
          </span>
          <Button variant="ghost" onClick={props.onSignOut}>
            Abmelden
          </Button>
        </div>
      ) : null}
    </header>
  );
}
