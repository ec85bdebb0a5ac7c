// The update strip under the top bar: the offer with its two buttons, or the progress while installing.
import { Button } from '../theme/components';
import { progress_text, type UpdateProgress } from './progress';
import type { UpdateOffer } from './update';

const BTN = { height: '28px', padding: '0 10px', fontSize: '12px' };

export function UpdateBanner(props: {
  offer: UpdateOffer;
  progress: UpdateProgress | null;
  onInstall: () => void;
  onDismiss: () => void;
}) {
  const { offer, progress } = props;
  return (
    <div
      class="kv-update-banner"
      role="region"
      aria-label="Update"
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: '12px',
        padding: '8px 20px',
        fontSize: '13px',
        background: 'var(--kv-warn-bg)',
        color: 'var(--kv-fg)',
        borderBottom: '1px solid color-mix(in srgb, var(--kv-warn) 35%, transparent)',
      }}
    >
      <span aria-hidden="true" style={{ color: 'var(--kv-warn)' }}>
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
          <Button variant="primary" style={BTN} onClick={props.onInstall}>
            Update installieren
          </Button>
          <Button variant="ghost" style={BTN} title="Bis zum naechsten App-Start ausblenden" onClick={props.onDismiss}>
            Später
          </Button>
        </>
      )}
    </div>
  );
}
