// How meanings look: verdicts and tones as names the theme's classes turn into colours. Logic
// picks a tone; only theme.css knows what colour a tone is.

/** The meaning colours and the muted second surface; `kv-tone-{tone}` sets the colour variables. */
export type Tone = 'ok' | 'warn' | 'err' | 'muted';

/** The class that gives an element the tone's colours (`--kv-tone`, `--kv-tone-bg`, `--kv-tone-border`). */
export function tone_class(tone: Tone): string {
  return `kv-tone-${tone}`;
}

export type BadgeTone = 'clean' | 'suspicious' | 'dangerous' | 'neutral';

export function badge_class(tone: BadgeTone): string {
  return `kv-badge kv-badge-${tone}`;
}

const VERDICT_BADGES: Record<string, { tone: BadgeTone; label: string }> = {
  clean: { tone: 'clean', label: 'sauber' },
  suspicious: { tone: 'suspicious', label: 'verdächtig' },
  dangerous: { tone: 'dangerous', label: 'gefährlich' },
};

/**
 * Badge of a verdict: "sauber", "verdächtig", "gefährlich"; an empty verdict gives `unrated_label`
 * (the inbox says "ungeprüft"), any other value is shown as it comes on a neutral badge.
 */
export function verdict_badge(verdict: string | null | undefined, unrated_label = 'ungeprüft'): { tone: BadgeTone; label: string } {
  const v = verdict ?? '';
  if (v === '') return { tone: 'neutral', label: unrated_label };
  return Object.prototype.hasOwnProperty.call(VERDICT_BADGES, v) ? VERDICT_BADGES[v]! : { tone: 'neutral', label: v };
}

const ACCOUNT_STATUS_BADGES: Record<string, { label: string; tone: BadgeTone }> = {
  active: { label: 'aktiv', tone: 'clean' },
  paused: { label: 'pausiert', tone: 'suspicious' },
  error: { label: 'Fehler', tone: 'dangerous' },
  deleted: { label: 'gelöscht', tone: 'neutral' },
};

/** A mailbox status in German ("aktiv", "pausiert", "Fehler", "gelöscht"); an unknown one as it comes. */
export function account_status_badge(status: string): { label: string; tone: BadgeTone } {
  return Object.prototype.hasOwnProperty.call(ACCOUNT_STATUS_BADGES, status)
    ? ACCOUNT_STATUS_BADGES[status]!
    : { label: status, tone: 'neutral' };
}

export interface VerdictLook {
  label: string;
  icon: string;
  tone: Tone;
}

/** The verdict card's look; `rated` false (not yet scanned) wins over any verdict. */
export function verdict_look(verdict: string | null | undefined, rated: boolean): VerdictLook {
  const v = verdict ?? '';
  if (!rated || v === '') return { label: 'Ungeprüft', icon: '⏳', tone: 'muted' };
  switch (v) {
    case 'clean':
      return { label: 'Sauber', icon: '✓', tone: 'ok' };
    case 'suspicious':
      return { label: 'Verdächtig', icon: '⚠', tone: 'warn' };
    case 'dangerous':
      return { label: 'Gefährlich', icon: '⛔', tone: 'err' };
    default:
      return { label: v, icon: '?', tone: 'muted' };
  }
}
