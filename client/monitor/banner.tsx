// The update strip under the top bar: the offer with its two buttons, or the progress while installing.
import { Button } from '../ui';
import { progress_text, type UpdateProgress } from './progress';
import type { UpdateOffer } from './update';

/** Where an update of a package install comes from: never from the program itself. */
export const PACKAGE_MANAGER_TEXT = 'Die Paketverwaltung deines Systems bringt es mit der nächsten Aktualisierung.';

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
            {offer.packageManaged ? ` ${PACKAGE_MANAGER_TEXT}` : null}
          </>
        )}
      </span>
      <span class="kv-grow" />
      {progress ? null : (
        <>
          {offer.packageManaged ? null : (
            <Button variant="primary" onClick={props.onInstall}>
              Update installieren
            </Button>
          )}
          <Button variant="ghost" title="Bis zum nächsten App-Start ausblenden" onClick={props.onDismiss}>
            Später
          </Button>
        </>
      )}
    </div>
  );
}
