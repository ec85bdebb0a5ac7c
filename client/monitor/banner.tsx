// The update strip under the top bar: the offer with its two buttons, or the progress while installing.
import { Button } from '../theme/components';
import { progress_text, type UpdateProgress } from './progress';
import type { UpdateOffer } from './update';

export function UpdateBanner(props: {
  offer: UpdateOffer;
  progress: UpdateProgress | null;
  onInstall: () => void;
  onDismiss: () => void;
}) {
  const { offer, progress } = props;
  return (
    <div class="kv-update-banner" role="region" aria-label="Update">
      <span class="kv-update-icon" aria-hidden="true">
        ⬆
      </span>
      <span class="kv-update-text">
        {progress ? (
          progress_text(progress)
        ) : (
          <>
            <strong>Version {offer.version}</strong>
            {' verfügbar'}
            {offer.currentVersion ? <span class="kv-subtle">{` (installiert: ${offer.currentVersion})`}</span> : null}.
          </>
        )}
      </span>
      <span class="kv-grow" />
      {progress ? null : (
        <>
          <Button variant="primary" onClick={props.onInstall}>
            Update installieren
          </Button>
          <Button variant="ghost" title="Bis zum nächsten App-Start ausblenden" onClick={props.onDismiss}>
            Später
          </Button>
        </>
      )}
    </div>
  );
}
