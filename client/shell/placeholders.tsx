// Stand-ins for main views that are built elsewhere; each shows its title so routing is visible.
import { Button } from '../theme/components';

export function PlaceholderView(props: { title: string }) {
  return (
    <div class="kv-page-head">
      <h1 class="kv-title">{props.title}</h1>
    </div>
  );
}

export function FirstMailboxPlaceholder(props: { onSkip: () => void }) {
  return (
    <div>
      <div class="kv-page-head">
        <h1 class="kv-title">Erstes Postfach einrichten</h1>
      </div>
      <Button variant="ghost" onClick={props.onSkip}>
        Später einrichten
      </Button>
    </div>
  );
}
