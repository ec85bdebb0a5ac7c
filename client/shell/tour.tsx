// The welcome tour: five steps; it ends only through "Überspringen" (or Escape, its key) or
// "Los geht's", both of which write the tour flag first, so a shown tour is never left without the flag.
import { useState } from 'preact/hooks';
import { platform_text, runs_on_windows } from '../core/device';
import { Button, ModalFrame } from '../ui';

type TourStep = { icon: string; title: string; text: string };

const TOUR_STEPS: ReadonlyArray<TourStep> = [
  {
    icon: '📬',
    title: 'Willkommen bei Kivora',
    text: 'Kurzer Rundgang durch die App — 30 Sekunden. Danach bist du produktiv.',
  },
  {
    icon: '📥',
    title: 'Inbox mit Verdict-Badges',
    text: 'Alle Nachrichten deines Postfachs, farblich markiert nach Scan-Ergebnis. Klick auf eine Mail für Details und Aktionen. Quarantinierte + blockierte Absender werden automatisch ausgeblendet.',
  },
  {
    icon: '⛔',
    title: 'Absender & Domains blocken',
    text: 'In der Message-Detail-Ansicht oder unter „Absender" — ein Klick reicht. Blockierte Absender verschwinden sofort aus deiner Inbox, bleiben aber im Regel-Register (dort kannst du sie zurücknehmen).',
  },
  {
    icon: '📰',
    title: 'Newsletter in einem Rutsch abmelden',
    text: 'Unter „Newsletter" siehst du alle Absender mit erkanntem List-Unsubscribe-Header. Ein Klick auf „Abmelden" und der Anbieter wird angeschrieben — bei manchen öffnet sich ein Browser-Tab zur Bestätigung.',
  },
  {
    icon: '🛡',
    title: 'Auto-Quarantäne + Toasts',
    text: 'Unter „Postfächer" kannst du die Auto-Quarantäne-Schwelle setzen (Standard 70, Aggressiv 50). Kivora läuft auch bei geschlossenem Fenster im Hintergrund weiter und schickt dir Windows-Toasts bei Phishing.',
  },
];

/** The steps as this system shows them: the notifications are named Windows' own only on Windows. */
export function tour_steps(on_windows: boolean): ReadonlyArray<TourStep> {
  if (on_windows) return TOUR_STEPS;
  return TOUR_STEPS.map((s) => ({ ...s, title: platform_text(s.title, false), text: platform_text(s.text, false) }));
}

export function WelcomeTour(props: { onFinish: () => void }) {
  const [steps] = useState(() => tour_steps(runs_on_windows()));
  const [step, setStep] = useState(0);
  const last = step === steps.length - 1;
  const s = steps[step];
  return (
    <ModalFrame icon={s.icon} title={s.title} text={s.text} step={step} steps={steps.length} labelledBy="kv-tour-title" onEscape={props.onFinish}>
      <button type="button" class="kv-btn kv-btn-ghost kv-modal-skip" title="Tour überspringen" onClick={props.onFinish}>
        Überspringen
      </button>
      {step > 0 ? <Button onClick={() => setStep(step - 1)}>← Zurück</Button> : null}
      <span class="kv-grow" />
      {last ? (
        <Button variant="primary" onClick={props.onFinish}>
          Los geht's
        </Button>
      ) : (
        <Button variant="primary" onClick={() => setStep(step + 1)}>
          Weiter →
        </Button>
      )}
    </ModalFrame>
  );
}
