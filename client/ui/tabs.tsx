// The tab list; with a "Mehr" label and the pill look, the one whose tabs that do not fit move
// into a menu (overflow_tabs.tsx).
import { cx } from './cx';
import { OverflowTabs } from './overflow_tabs';
import { move_focus, TabButtons, type TabsProps } from './tab_buttons';

export type { TabItem } from './tab_buttons';

export function Tabs<K extends string | number>(props: TabsProps<K>) {
  if (props.moreLabel && props.variant === 'pill') return <OverflowTabs {...props} moreLabel={props.moreLabel} />;
  return (
    <div class={cx(props.variant === 'pill' ? 'kv-nav' : 'kv-account-tabs', props.class)} role="tablist" aria-label={props.label} onKeyDown={move_focus}>
      <TabButtons {...props} shown={props.items} />
    </div>
  );
}
