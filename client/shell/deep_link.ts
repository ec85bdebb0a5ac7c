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

/**
 * The link to check of a scanner link (kivora://scan?url=…, the value encoded), as it stands:
 * the scanner checks it as it checks what is typed. Null for any other link.
 */
export function scan_link_url(value: unknown): string | null {
  if (typeof value !== 'string' || !value.startsWith(PREFIX)) return null;
  const rest = value.slice(PREFIX.length).split('#', 1)[0]!;
  const q = rest.indexOf('?');
  if ((q < 0 ? rest : rest.slice(0, q)).toLowerCase() !== 'scan' || q < 0) return null;
  try {
    return new URLSearchParams(rest.slice(q + 1)).get('url');
  } catch {
    return null;
  }
}

/** Where a link into the inbox leads: one message's detail, or the inbox list. */
export type InboxTarget = { kind: 'message'; id: number } | { kind: 'inbox' };

/**
 * Reads the links a notification carries: the path /inbox/{id} (or /inbox), also inside a
 * kivora:// link (kivora://inbox/{id}). A query or fragment is ignored; anything else gives null.
 */
export function inbox_link_target(value: unknown): InboxTarget | null {
  if (typeof value !== 'string') return null;
  let path: string;
  if (value.startsWith(PREFIX)) path = value.slice(PREFIX.length);
  else if (value.startsWith('/')) path = value.slice(1);
  else return null;
  path = path.split(/[?#]/u, 1)[0]!;
  const parts = path.split('/');
  if (parts[0]!.toLowerCase() !== 'inbox') return null;
  if (parts.length === 1 || (parts.length === 2 && parts[1] === '')) return { kind: 'inbox' };
  if (parts.length !== 2 || !/^[1-9]\d{0,15}$/u.test(parts[1]!)) return null;
  const id = Number(parts[1]);
  return Number.isSafeInteger(id) ? { kind: 'message', id } : null;
}
