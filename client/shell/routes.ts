// Routes of the root and the table that picks what fills the content area.

export type MainRouteName =
  | 'inbox'
  | 'newsletter'
  | 'senders'
  | 'rules'
  | 'scanner'
  | 'actions'
  | 'mailboxes'
  | 'account'
  | 'detail';

export type MainRoute = { name: Exclude<MainRouteName, 'detail'> } | { name: 'detail'; messageId: number };

/** The view as the host keeps it for the page that comes back: "senders", "detail/42". */
export function view_of(route: MainRoute): string {
  return route.name === 'detail' ? `detail/${route.messageId}` : route.name;
}

/** The route a kept view names; null for anything else. */
export function route_of_view(view: string | null): MainRoute | null {
  if (view === null) return null;
  const detail = /^detail\/([1-9]\d{0,15})$/u.exec(view);
  if (detail) {
    const id = Number(detail[1]);
    return Number.isSafeInteger(id) ? { name: 'detail', messageId: id } : null;
  }
  const item = NAV_ITEMS.find((i) => i.name === view);
  return item ? { name: item.name } : null;
}

export type AuthRoute =
  | { name: 'login' }
  | { name: 'register' }
  | { name: 'verify'; email: string }
  | { name: 'forgot' }
  | { name: 'reset' }
  | { name: 'verifying' }
  | { name: 'verified-please-login'; email: string }
  | { name: 'verify-failed'; reason: string };

/** Navigation items in their order; `detail` has none. */
export const NAV_ITEMS: ReadonlyArray<{ name: Exclude<MainRouteName, 'detail'>; label: string }> = [
  { name: 'inbox', label: 'Inbox' },
  { name: 'newsletter', label: 'Newsletter' },
  { name: 'senders', label: 'Absender' },
  { name: 'rules', label: 'Regeln' },
  { name: 'scanner', label: 'Scanner' },
  { name: 'actions', label: 'Aktionen' },
  { name: 'mailboxes', label: 'Postfächer' },
  { name: 'account', label: 'Konto' },
];

/** What the main region is called for a screen reader: the view's navigation label, "Nachricht" for a detail. */
export function view_title(route: MainRoute): string {
  if (route.name === 'detail') return 'Nachricht';
  return NAV_ITEMS.find((i) => i.name === route.name)?.label ?? '';
}

export type Content = 'checking' | 'auth' | 'first-mailbox' | 'main';

export interface ContentInputs {
  checking: boolean;
  signedIn: boolean;
  firstMailbox: boolean;
}

/** First matching row wins. */
export function choose_content(s: ContentInputs): Content {
  if (s.checking) return 'checking';
  if (!s.signedIn) return 'auth';
  if (s.firstMailbox) return 'first-mailbox';
  return 'main';
}

export function nav_visible(s: ContentInputs & { mainRoute: MainRoute }): boolean {
  return !s.checking && s.signedIn && !s.firstMailbox && s.mainRoute.name !== 'detail';
}
