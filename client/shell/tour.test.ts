import { describe, expect, it } from 'vitest';
import { tour_steps } from './tour';

describe('the tour names the system it runs on', () => {
  const LAST_WINDOWS =
    'Unter „Postfächer" kannst du die Auto-Quarantäne-Schwelle setzen (Standard 70, Aggressiv 50). Kivora läuft auch bei geschlossenem Fenster im Hintergrund weiter und schickt dir Windows-Toasts bei Phishing.';
  it.each<[string, boolean, string]>([
    ['Windows', true, LAST_WINDOWS],
    ['elsewhere', false, LAST_WINDOWS.replace('Windows-Toasts', 'Desktop-Benachrichtigungen')],
  ])('%s', (_, on_windows, last) => {
    const steps = tour_steps(on_windows);
    expect(steps).toHaveLength(5);
    expect(steps[4].text).toBe(last);
    expect(steps[4].title).toBe(on_windows ? 'Auto-Quarantäne + Toasts' : 'Auto-Quarantäne + Desktop-Benachrichtigungen');
    if (!on_windows) expect(steps.map((s) => `${s.title} ${s.text}`).join(' ')).not.toMatch(/Windows|Toast/);
  });
});
