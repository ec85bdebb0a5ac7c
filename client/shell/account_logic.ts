// Pure rules of the account page: what the two loads give, the plan card's labels and tones, the
// quota bar, the fixed plan comparison, the portal links and the page's texts. The view only wires
// these to state and markup.
import { format_price, format_time } from '../core/format';
import type { Loaded } from '../core/hooks';
import { customer_of, read_account, read_list, succeeded } from '../core/records';
import type { Account, Customer, ServiceResponse } from '../core/records';
import type { BadgeTone, Tone } from '../theme/looks';

// --- loading ------------------------------------------------------------------------------------

export interface AccountData {
  customer: Customer;
  /** Every mailbox of the customer, deleted ones included; empty when the list failed. */
  accounts: Account[];
}

/**
 * The page's data from the `me` and `accounts` answers. Without a Customer the page shows only its
 * error; a failed mailbox list silently counts no mailboxes.
 */
export function account_loaded(me: ServiceResponse, accounts: ServiceResponse): Loaded<AccountData> {
  const customer = me.status === 200 ? customer_of(me.body) : null;
  if (!customer) return { error: `Konto-Daten nicht ladbar (HTTP ${me.status})` };
  return { data: { customer, accounts: succeeded(accounts) ? read_list(accounts.body, read_account).items : [] } };
}

// --- plan card ----------------------------------------------------------------------------------

const PLAN_LOOKS: Record<string, { label: string; tone: BadgeTone }> = {
  free: { label: 'Free', tone: 'neutral' },
  trial: { label: 'Testphase', tone: 'suspicious' },
  solo: { label: 'Solo', tone: 'clean' },
  plus: { label: 'Plus', tone: 'clean' },
  pro: { label: 'Pro', tone: 'clean' },
  test: { label: 'Test', tone: 'suspicious' },
};

const own = (table: object, key: string) => Object.prototype.hasOwnProperty.call(table, key);

/** Label and badge tone of a plan; an unknown plan is shown as it comes on a neutral badge. */
export function plan_look(plan: string): { label: string; tone: BadgeTone } {
  return own(PLAN_LOOKS, plan) ? PLAN_LOOKS[plan]! : { label: plan, tone: 'neutral' };
}

const STATE_LOOKS: Record<string, { label: string; tone: BadgeTone }> = {
  active: { label: 'aktiv', tone: 'clean' },
  trial: { label: 'Testphase', tone: 'suspicious' },
  past_due: { label: 'Zahlung überfällig', tone: 'suspicious' },
  canceled: { label: 'gekündigt', tone: 'dangerous' },
};

/**
 * Label and tone of the plan-state badge. The badge is coloured by the state, so that an overdue
 * payment or a cancellation stands out whatever the plan; an unknown state keeps the plan's tone.
 */
export function state_look(state: string, plan: string): { label: string; tone: BadgeTone } {
  return own(STATE_LOOKS, state) ? STATE_LOOKS[state]! : { label: state, tone: plan_look(plan).tone };
}

/** Mailboxes counted against the plan: every one that is not deleted. */
export function mailboxes_used(accounts: readonly Pick<Account, 'status'>[]): number {
  return accounts.filter((a) => a.status !== 'deleted').length;
}

export function upgrade_offered(c: Pick<Customer, 'plan_slug' | 'plan_status'>): boolean {
  return c.plan_slug === 'free' || c.plan_slug === 'trial' || c.plan_status === 'canceled';
}

/** "Läuft ab am {date}." for a canceled plan with a last day, else null. */
export function grace_text(c: Pick<Customer, 'plan_status' | 'plan_grace_until'>): string | null {
  if (c.plan_status !== 'canceled' || !c.plan_grace_until) return null;
  return `Läuft ab am ${format_time(c.plan_grace_until, 'date_short')}.`;
}

export interface QuotaBar {
  /** Filled share, 0 to 1. */
  share: number;
  tone: Extract<Tone, 'ok' | 'warn' | 'err'>;
  /** Used is at least the quota: the bar is red and the limit text shows. */
  full: boolean;
}

export function quota_bar(used: number, quota: number): QuotaBar {
  const share = quota > 0 ? Math.min(1, Math.max(0, used / quota)) : 1;
  const full = used >= quota;
  return { share, full, tone: full ? 'err' : share > 0.7 ? 'warn' : 'ok' };
}

export const LIMIT_REACHED_TEXT = 'Plan-Limit erreicht — für weitere Postfächer bitte upgraden.';

export interface PlanCard {
  plan: string;
  label: string;
  tone: BadgeTone;
  state: { label: string; tone: BadgeTone };
  grace: string | null;
  upgrade: boolean;
  used: number;
  quota: number;
  bar: QuotaBar;
}

export function plan_card(c: Customer, accounts: readonly Account[]): PlanCard {
  const look = plan_look(c.plan_slug);
  const used = mailboxes_used(accounts);
  return {
    plan: c.plan_slug,
    label: look.label,
    tone: look.tone,
    state: state_look(c.plan_status, c.plan_slug),
    grace: grace_text(c),
    upgrade: upgrade_offered(c),
    used,
    quota: c.imap_quota,
    bar: quota_bar(used, c.imap_quota),
  };
}

// --- plan comparison ----------------------------------------------------------------------------

/** One column of the comparison; null stands for unlimited. */
export interface PlanColumn {
  plan: string;
  name: string;
  price_cents: number;
  mailboxes: number | null;
  deep_scan: boolean;
  rules: number | null;
  unsubs_month: number | null;
  history_days: number | null;
}

export const PLAN_COMPARISON: readonly PlanColumn[] = [
  { plan: 'free', name: 'Free', price_cents: 0, mailboxes: 1, deep_scan: false, rules: 10, unsubs_month: 5, history_days: 30 },
  { plan: 'solo', name: 'Solo', price_cents: 500, mailboxes: 1, deep_scan: true, rules: null, unsubs_month: null, history_days: null },
  { plan: 'plus', name: 'Plus', price_cents: 1500, mailboxes: 5, deep_scan: true, rules: null, unsubs_month: null, history_days: null },
  { plan: 'pro', name: 'Pro', price_cents: 3900, mailboxes: 25, deep_scan: true, rules: null, unsubs_month: null, history_days: null },
];

/** The price line of a column head: "0 €", else the price and "/Mo". */
export function price_head(cents: number): string {
  return cents > 0 ? `${format_price(cents)}/Mo` : format_price(cents);
}

/** How a cell reads: a tick (success colour), a dash (subtle) or a plain value. */
export type CellLook = 'yes' | 'no' | 'value';

export interface ComparisonCell {
  text: string;
  look: CellLook;
}

const yes_no = (v: boolean): ComparisonCell => (v ? { text: '✓', look: 'yes' } : { text: '—', look: 'no' });
const limit = (v: number | null, unit = ''): ComparisonCell => ({ text: v === null ? 'unbegrenzt' : `${v}${unit}`, look: 'value' });

export const COMPARISON_ROWS: ReadonlyArray<{ label: string; cell: (p: PlanColumn) => ComparisonCell }> = [
  { label: 'Postfächer', cell: (p) => limit(p.mailboxes) },
  { label: 'LLM-Deep-Scan', cell: (p) => yes_no(p.deep_scan) },
  { label: 'Regeln (Whitelist/Blacklist)', cell: (p) => limit(p.rules) },
  { label: 'Newsletter-Bulk-Unsub', cell: (p) => limit(p.unsubs_month, '/Monat') },
  { label: 'Aktionen-Historie', cell: (p) => limit(p.history_days, ' Tage') },
  { label: 'Phishing-Toasts', cell: () => yes_no(true) },
  { label: 'Auto-Quarantäne', cell: () => yes_no(true) },
];

/** The comparison column of the customer's plan, or null for a plan without one ("trial", "test"). */
export function highlighted_plan(plan: string): string | null {
  return PLAN_COMPARISON.some((p) => p.plan === plan) ? plan : null;
}

// --- app settings -------------------------------------------------------------------------------

export interface AutostartTexts {
  title: string;
  hint: string;
}

const AUTOSTART_HINT_TAIL = 'Der Poller läuft im Hintergrund und alarmiert bei Phishing-Funden, auch ohne dass du die App öffnest.';

/**
 * The start-at-login row names the system's own event: Windows starts the program with Windows,
 * the Linux desktop when the user logs in.
 */
export const AUTOSTART_TEXTS: Readonly<Record<'windows' | 'linux', AutostartTexts>> = {
  windows: {
    title: 'Beim Windows-Start automatisch starten',
    hint: `Kivora startet dann versteckt in den Tray. ${AUTOSTART_HINT_TAIL}`,
  },
  linux: {
    title: 'Beim Anmelden automatisch starten',
    hint: `Kivora startet dann nach dem Anmelden versteckt im Hintergrund. ${AUTOSTART_HINT_TAIL}`,
  },
};

export function autostart_texts(on_windows: boolean): AutostartTexts {
  return AUTOSTART_TEXTS[on_windows ? 'windows' : 'linux'];
}

export function autostart_failed_text(e: unknown): string {
  return `Autostart-Änderung fehlgeschlagen: ${e instanceof Error ? e.message : String(e)}`;
}

/** The host refuses an operation it does not offer; anything else is a failed query. */
export function autostart_unavailable(e: unknown): boolean {
  return /not permitted|not available/i.test(e instanceof Error ? e.message : String(e));
}

export interface IntervalChoice {
  ms: number;
  label: string;
}

/**
 * The selector's choices: the option list, and for a stored interval that is none of them an
 * extra last entry, so the selector shows what is really in force instead of a wrong option.
 */
export function interval_choices(options: readonly IntervalChoice[], stored: number): IntervalChoice[] {
  const list = options.map(({ ms, label }) => ({ ms, label }));
  if (!list.some((o) => o.ms === stored)) list.push({ ms: stored, label: `${format_seconds(stored)} (eigener Wert)` });
  return list;
}

function format_seconds(ms: number): string {
  const s = ms / 1000;
  return `${Number.isInteger(s) ? s : s.toFixed(1).replace('.', ',')} Sekunden`;
}

// --- portal, tour, footer -----------------------------------------------------------------------

export interface PortalLink {
  label: string;
  hint: string;
  path: string;
}

export const PORTAL_LINKS: readonly PortalLink[] = [
  { label: 'Postfächer verwalten', hint: 'Mehrere Konten, Ordner-Auswahl, OAuth', path: '/portal/accounts' },
  { label: 'Plan und Rechnungen', hint: 'Aktueller Vertrag, PDF-Rechnungen', path: '/portal/plan' },
  { label: 'Regeln bearbeiten', hint: 'Whitelist / Blacklist im Portal', path: '/portal/rules' },
  { label: 'Aktionen-Historie', hint: 'Vollständiges Log mit Undo im Portal', path: '/portal/actions' },
  { label: 'Alle App-Zugänge', hint: 'Andere Geräte abmelden', path: '/portal/devices' },
  { label: 'Passwort zurücksetzen', hint: 'Über E-Mail-Link', path: '/portal/forgot-password' },
];

/** Where both upgrade buttons lead. */
export const UPGRADE_PATH = '/portal/plan';

export const TOUR_AGAIN_MESSAGE = 'Willkommens-Tour wird beim nächsten App-Start wieder gezeigt.';

export function tour_reset_failed_text(e: unknown): string {
  return `Willkommens-Tour konnte nicht zurückgesetzt werden: ${e instanceof Error ? e.message : String(e)}`;
}

export function version_text(version: string | null | undefined): string {
  return `Kivora Desktop · Version ${version || 'dev'}`;
}
