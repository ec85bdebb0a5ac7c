// The top bar: brand, main navigation and the signed-in user's block. Its empty area moves the
// window inside the host.
import { topbar_drag_handlers } from '../core/host';
import type { Customer } from '../core/records';
import { Button, LogoMark, Tabs } from '../theme/components';
import { NAV_ITEMS, type MainRoute } from './routes';

export function customer_label(c: Customer): string {
  return c.email || c.name;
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
        <Tabs
          variant="pill"
          class="kv-topbar-nav"
          label="Hauptnavigation"
          active={props.route.name === 'detail' ? null : props.route.name}
          onSelect={props.onNavigate}
          items={NAV_ITEMS.map((item) => ({ key: item.name, label: item.label }))}
        />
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
