// kivora:// links handed over by the host (start argument or a second start).

export interface DeepLink {
  /** The part between "kivora://" and the first "?", lower-cased; "verify/" is not "verify". */
  action: string;
  /** Value of the first `token` query parameter, or null when there is none. */
  token: string | null;
}

const PREFIX = 'kivora://';

/** Parses one link text; anything that is not a well-formed kivora:// text gives null. */
export function parse_deep_link(value: unknown): DeepLink | null {
  try {
    if (value === null || value === undefined) return null;
    const text = String(value);
    if (text === '' || !text.startsWith(PREFIX)) return null;
    let rest = text.slice(PREFIX.length);
    const hash = rest.indexOf('#');
    if (hash >= 0) rest = rest.slice(0, hash);
    const parts = rest.split('?');
    const query = parts.length > 1 ? parts[1] : '';
    return { action: parts[0].toLowerCase(), token: new URLSearchParams(query).get('token') };
  } catch {
    return null;
  }
}

export type LinkIntent = { kind: 'reset'; token: string } | { kind: 'verify'; token: string };

/** What the root does with a link: null for links without a usable token and unknown actions. */
export function link_intent(value: unknown): LinkIntent | null {
  const link = parse_deep_link(value);
  if (!link || !link.token) return null;
  if (link.action === 'reset') return { kind: 'reset', token: link.token };
  if (link.action === 'verify') return { kind: 'verify', token: link.token };
  return null;
}
