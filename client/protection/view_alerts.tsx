// A list view's success and error alerts above its body, each when set.
import type { Alerts } from '../core/hooks';
import { Alert } from '../theme/components';

export function ViewAlerts(props: { alerts: Pick<Alerts, 'notice' | 'error'> }) {
  const { notice, error } = props.alerts;
  if (!notice && !error) return null;
  return (
    <div class="kv-view-alerts">
      {notice ? <Alert variant="success">{notice}</Alert> : null}
      {error ? <Alert variant="error">{error}</Alert> : null}
    </div>
  );
}
