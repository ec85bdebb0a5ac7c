// State and transitions of the app root. Kept apart from the drawing so the start-up sequence, the
// link flows and the sign-in/sign-out bookkeeping run in tests with a fake service and host.
import type { AskOptions } from '../ui/confirm';
import { inbox_link_target, link_intent, scan_link_url, type InboxTarget, type LinkIntent } from './deep_link';
import { read_scan_fill, url_fill, type ScanFill } from '../protection/scanner_logic';
import { body_field, created, customer_of, error_code, is_ok, ok_items, read_account, type Customer, type ServiceResponse } from '../core/records';
import { route_of_view, view_of, type AuthRoute, type MainRoute } from './routes';
import type { AlarmStatus } from '../core/host';
import type { HeldAnswers, HeldInbox } from '../core/held';
import type { UpdateProgress } from '../monitor/progress';
import { install_failed_text, type InstallResult, type UpdateOffer } from '../monitor/update';

export interface RootState {
  customer: Customer | null;
  checking: boolean;
  mainRoute: MainRoute;
  authRoute: AuthRoute;
  firstMailbox: boolean;
  inboxRefresh: number;
  pendingResetToken: string | null;
  updateOffer: UpdateOffer | null;
  updateProgress: UpdateProgress | null;
  tourVisible: boolean;
  /** The message last opened: the inbox list puts the focus on its row when it shows again. */
  focusMessageId: number | null;
  /** The alarm bell's line while the service cannot be reached ("Offline – zuletzt geprüft um 14:05"), else empty. */
  offlineLine: string;
  /** What the scanner was handed from outside, numbered so that the same fill twice fills twice. */
  scanFill: { seq: number; fill: ScanFill } | null;
}

export interface RootDeps {
  read_access_token(): Promise<string | null>;
  get_me(): Promise<ServiceResponse>;
  get_accounts(): Promise<ServiceResponse>;
  /** Keeps an `accounts` answer for the inbox's first load of the same session. */
  hand_over_accounts(answer: ServiceResponse): Promise<void>;
  verify_email(token: string): Promise<ServiceResponse>;
  store_tokens(reply: unknown): Promise<void>;
  clear_tokens(): Promise<void>;
  sign_out(): Promise<void>;
  alarm_status(): Promise<AlarmStatus>;
  listen_alarm_status(handler: (s: AlarmStatus) => void): () => void;
  /** Tells the host the view shown, for the page that comes back after the program put it away. */
  report_view(view: string): void;
  /** That view, once, when this page is the one that came back. */
  resumed_view(): Promise<string | null>;
  /** The answers the previous image's page held, once, when this page is the one that came back. */
  resume_held(): Promise<HeldAnswers | null>;
  /** Hands a fresh answer to the host for the page that comes back. */
  keep_held(part: 'me' | 'accounts', value: ServiceResponse | HeldInbox): void;
  /** Forgets a held inbox page not yet shown (a sign-out). */
  drop_held(): void;
  /** Resolves once the inbox's first rows are drawn (at the latest after a moment). */
  inbox_rows_painted(): Promise<void>;
  check_for_update(): Promise<UpdateOffer | null>;
  install_update(on_progress: (p: UpdateProgress) => void): Promise<InstallResult>;
  read_tour_flag(): Promise<unknown>;
  write_tour_flag(): Promise<void>;
  in_host(): boolean;
  pending_deep_link(): Promise<unknown>;
  listen_deep_link(handler: (payload: unknown) => void): () => void;
  /** What waits for the scanner (a saved mail, the clipboard), once; and the host's word that something does. */
  scan_fill_take(): Promise<unknown>;
  listen_scan_fill(handler: () => void): () => void;
  alert(text: string): void;
  /** The system confirmation; true only for its yes button, which names the action. */
  confirm(text: string, options?: AskOptions): Promise<boolean>;
  warn(...args: unknown[]): void;
}

/**
 * Whether the first-mailbox wizard is due: no mailbox in the `accounts` answer (an answer that is
 * not a success counts as none); null when the call got no answer. When the main views follow,
 * the answer goes on to the inbox, which would otherwise ask for the same list at once.
 */
async function wizard_due(deps: RootDeps, asked: Promise<ServiceResponse> = deps.get_accounts()): Promise<boolean | null> {
  let answer: ServiceResponse;
  try {
    answer = await asked;
  } catch {
    return null;
  }
  const due = ok_items(answer, read_account).length === 0;
  if (!due) {
    deps.keep_held('accounts', answer);
    await deps.hand_over_accounts(answer).catch(() => undefined);
  }
  return due;
}

/** The customer of an answer to `me`, or null when it names none. */
function customer_of_me(me: ServiceResponse): Customer | null {
  return me.status === 200 ? customer_of(me.body) : null;
}

/** The customer and mailbox list held by the previous image, when both read as a signed-in customer with mailboxes. */
function held_session(held: HeldAnswers | null): { customer: Customer; accounts: ServiceResponse } | null {
  const customer = held?.me ? customer_of_me(held.me) : null;
  const accounts = held?.accounts;
  if (!customer || !accounts || ok_items(accounts, read_account).length === 0) return null;
  return { customer, accounts };
}

/**
 * What a kivora:// link asks before it acts: any web page or program can deliver one. Signed in,
 * acting on it signs the customer out (a verify link of another account would even sign in
 * there). Signed out, a confirmation link signs in to the account it belongs to, which may be a
 * stranger's who mailed the user their own link: it asks too. A reset link signs nobody in.
 */
export function link_question(customer: Customer | null, intent: LinkIntent): string | null {
  if (customer) return `Du bist als ${customer.email ?? ''} angemeldet. Dieser Link meldet dich ab. Fortfahren?`;
  return intent.kind === 'verify' ? 'Diesen Bestätigungslink öffnen und dich anmelden?' : null;
}

/** The yes button of a link's question: what going ahead does. */
export function link_question_action(customer: Customer | null): AskOptions {
  return customer ? { action: 'Abmelden', destructive: true } : { action: 'Anmelden' };
}

/** Said once a link has signed someone in, so that nobody works in an account without knowing whose. */
export function link_signed_in_text(customer: Customer): string {
  return `Du bist jetzt als ${customer.email ?? ''} angemeldet.`;
}

// Stands in the link queue for "the host has something for the scanner", so it waits for the
// session check as links do.
const SCAN_FILL_WAITS = Symbol('scan fill waits');

export function initial_state(): RootState {
  return {
    customer: null,
    checking: true,
    mainRoute: { name: 'inbox' },
    authRoute: { name: 'login' },
    firstMailbox: false,
    inboxRefresh: 0,
    pendingResetToken: null,
    updateOffer: null,
    updateProgress: null,
    tourVisible: false,
    focusMessageId: null,
    offlineLine: '',
    scanFill: null,
  };
}

export class AppRoot {
  state: RootState = initial_state();
  private listeners = new Set<(s: RootState) => void>();
  private disposed = false;
  private unlisten: (() => void) | null = null;
  private unlistenAlarm: (() => void) | null = null;
  private unlistenScan: (() => void) | null = null;
  // A fill that came while nobody was signed in waits for the sign-in.
  private waitingFill: ScanFill | null = null;
  private reportedView = '';
  // Links that arrive while the session check runs wait for its end, so a link always acts on
  // the settled state instead of racing the check.
  private queuedLinks: unknown[] | null = [];
  // Raised by everything that signs the user out; a sign-in, restore or verification that was
  // waiting for the service when that happened is dropped.
  private epoch = 0;
  private verifying = 0;
  // The epoch whose link sign-in was announced.
  private announcedSignIn = -1;
  // The answers to links' questions; the host delivers a link of a second start twice, asked once.
  private answeredLinks = new Map<string, Promise<boolean>>();

  constructor(private deps: RootDeps) {}

  subscribe(fn: (s: RootState) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private set(patch: Partial<RootState>): void {
    if (this.disposed) return;
    const before = this.state.customer;
    // What was handed to the scanner goes when the scanner is left, as what was typed there does.
    if (patch.mainRoute && patch.mainRoute.name !== 'scanner' && !('scanFill' in patch)) patch = { ...patch, scanFill: null };
    this.state = { ...this.state, ...patch };
    if ('customer' in patch && (patch.customer !== before || patch.customer !== null)) {
      this.customer_changed();
    }
    this.report_view();
    for (const fn of this.listeners) fn(this.state);
  }

  // The host keeps the view of a signed-in customer for the page that comes back.
  private report_view(): void {
    if (!this.state.customer || this.state.firstMailbox) return;
    const view = view_of(this.state.mainRoute);
    if (view === this.reportedView) return;
    this.reportedView = view;
    this.deps.report_view(view);
  }

  /** Runs the start-up sequence, the update check and the link intake together. */
  start(): Promise<void> {
    void this.deps.check_for_update().then((offer) => {
      if (offer) this.set({ updateOffer: offer });
    });
    this.setup_link_intake();
    this.unlistenAlarm = this.deps.listen_alarm_status((s) => this.set({ offlineLine: s.line }));
    void this.deps.alarm_status().then((s) => this.set({ offlineLine: s.line }));
    return this.session_check();
  }

  dispose(): void {
    this.disposed = true;
    this.unlisten?.();
    this.unlisten = null;
    this.unlistenAlarm?.();
    this.unlistenAlarm = null;
    this.unlistenScan?.();
    this.unlistenScan = null;
    this.listeners.clear();
  }

  private async session_check(): Promise<void> {
    const epoch = this.epoch;
    const resumed_view = this.deps.resumed_view().catch(() => null);
    const held = this.deps.resume_held().catch(() => null);
    try {
      const token = await this.deps.read_access_token();
      if (token && !(await this.show_held(epoch, await held, resumed_view))) await this.ask_session(epoch, resumed_view);
    } catch {
      // Service unreachable: the stored tokens stay, so the next start restores the session, and
      // the sign-in view shows instead of the check placeholder standing for ever.
    }
    this.checked();
  }

  private checked(): void {
    if (!this.state.checking) return;
    this.set({ checking: false });
    const queued = this.queuedLinks ?? [];
    this.queuedLinks = null;
    for (const link of queued) void this.handle_link(link);
  }

  // The customer and the mailboxes from the service, asked together.
  private async ask_session(epoch: number, resumed_view: Promise<string | null>): Promise<void> {
    const asked_me = this.deps.get_me();
    const accounts = this.deps.get_accounts();
    accounts.catch(() => undefined);
    const me = await asked_me;
    const customer = customer_of_me(me);
    if (!customer) {
      await this.deps.clear_tokens();
      return;
    }
    this.deps.keep_held('me', me);
    // An `accounts` call without any answer is treated like at sign-in: the main views show
    // instead of pushing a customer who has mailboxes into the wizard over a network blip.
    const firstMailbox = (await wizard_due(this.deps, accounts)) ?? false;
    // The page the program put away comes back on the view the user left.
    const resumed = firstMailbox ? null : route_of_view(await resumed_view);
    if (epoch === this.epoch) this.set({ customer, firstMailbox, ...(resumed ? { mainRoute: resumed } : {}) });
  }

  // The window shown again: the views draw at once from what the previous image's page held, and
  // the customer and the mailboxes are asked again behind them. False when nothing usable was held.
  private async show_held(epoch: number, held: HeldAnswers | null, resumed_view: Promise<string | null>): Promise<boolean> {
    const session = held_session(held);
    if (!session) return false;
    await this.deps.hand_over_accounts(session.accounts).catch(() => undefined);
    const resumed = route_of_view(await resumed_view);
    if (epoch !== this.epoch) return true;
    this.set({ customer: session.customer, firstMailbox: false, ...(resumed ? { mainRoute: resumed } : {}) });
    this.checked();
    // Asked once the inbox is drawn from what was held: nothing competes with its first frame.
    const shown_inbox = (resumed ?? this.state.mainRoute).name === 'inbox' && held?.inbox;
    void (shown_inbox ? this.deps.inbox_rows_painted() : Promise.resolve()).then(() => this.refresh_session(epoch));
    return true;
  }

  private async refresh_session(epoch: number): Promise<void> {
    const asked_me = this.deps.get_me();
    this.deps
      .get_accounts()
      .then((a) => ok_items(a, read_account).length > 0 && this.deps.keep_held('accounts', a))
      .catch(() => undefined);
    let me: ServiceResponse;
    try {
      me = await asked_me;
    } catch {
      return; // the views show their own error lines; the session stays
    }
    if (epoch !== this.epoch) return;
    const customer = customer_of_me(me);
    if (customer) {
      this.deps.keep_held('me', me);
      if (JSON.stringify(customer) !== JSON.stringify(this.state.customer)) this.set({ customer });
      return;
    }
    // Only a refused session signs out; any other failure leaves the views with their own lines.
    if (me.status !== 401 && me.status !== 403) return;
    this.epoch++;
    await this.deps.clear_tokens().catch(() => undefined);
    this.set({ customer: null, firstMailbox: false, mainRoute: { name: 'inbox' }, authRoute: { name: 'login' } });
  }

  private setup_link_intake(): void {
    if (!this.deps.in_host()) return;
    try {
      this.deps
        .pending_deep_link()
        .then((link) => {
          if (link !== null && link !== undefined) this.receive_link(link);
        })
        .catch(() => undefined);
      this.unlisten = this.deps.listen_deep_link((payload) => this.receive_link(payload));
      this.unlistenScan = this.deps.listen_scan_fill(() => this.receive_link(SCAN_FILL_WAITS));
      this.receive_link(SCAN_FILL_WAITS);
    } catch (e) {
      this.deps.warn('deep-link listener setup failed', e);
    }
  }

  private receive_link(payload: unknown): void {
    if (this.disposed) return;
    if (this.queuedLinks) this.queuedLinks.push(payload);
    else void this.handle_link(payload);
  }

  private customer_changed(): void {
    if (!this.state.customer) {
      this.reportedView = '';
      return;
    }
    const fill = this.waitingFill;
    if (fill) queueMicrotask(() => this.waitingFill === fill && this.fill_scanner(fill));
    const epoch = this.epoch;
    this.deps.read_tour_flag().then(
      (v) => {
        if (epoch === this.epoch && (v === null || v === undefined || v === '')) this.set({ tourVisible: true });
      },
      () => undefined,
    );
  }

  // --- sign-in and sign-out -------------------------------------------------------------------

  async signed_in(customer: Customer): Promise<void> {
    const epoch = this.epoch;
    this.deps.keep_held('me', { status: 200, body: { customer } });
    const firstMailbox = (await wizard_due(this.deps)) ?? false;
    if (epoch !== this.epoch) return;
    this.set({ customer, firstMailbox, mainRoute: { name: 'inbox' }, authRoute: { name: 'login' } });
  }

  async sign_out(): Promise<void> {
    this.epoch++;
    this.deps.drop_held();
    try {
      await this.deps.sign_out();
    } catch {
      // The settings store failed; the views sign out all the same.
    }
    this.set({ customer: null, firstMailbox: false, mainRoute: { name: 'inbox' }, authRoute: { name: 'login' } });
  }

  // --- links ------------------------------------------------------------------------------------

  async handle_link(payload: unknown): Promise<void> {
    if (payload === SCAN_FILL_WAITS) {
      const fill = read_scan_fill(await this.deps.scan_fill_take().catch(() => null));
      if (fill) this.fill_scanner(fill);
      return;
    }
    const scan = scan_link_url(payload);
    if (scan !== null) {
      this.fill_scanner(url_fill(scan));
      return;
    }
    const target = inbox_link_target(payload);
    if (target) {
      this.open_inbox_link(target);
      return;
    }
    const intent = link_intent(payload);
    if (!intent) return;
    const key = `${intent.kind}:${intent.token}`;
    const question = link_question(this.state.customer, intent);
    if (question) {
      const answer = this.answeredLinks.get(key) ?? this.deps.confirm(question, link_question_action(this.state.customer));
      this.answeredLinks.set(key, answer);
      if (!(await answer)) return;
    }
    if (intent.kind === 'reset') {
      this.epoch++;
      // Signed out before the first wait, so the same link delivered again does not ask again.
      this.set({ customer: null, firstMailbox: false, pendingResetToken: intent.token, authRoute: { name: 'reset' } });
      try {
        await this.deps.clear_tokens();
      } catch {
        // The reset view still shows; the old token is refused by the service at the latest.
      }
      return;
    }
    await this.verify(intent.token);
  }

  private async verify(token: string): Promise<void> {
    // Verifications running side by side (one link delivered twice) belong together: the one
    // that succeeds signs in; a later sign-out or another link ends them all.
    if (this.verifying === 0) this.epoch++;
    this.verifying++;
    const epoch = this.epoch;
    try {
      this.set({ authRoute: { name: 'verifying' }, customer: null, firstMailbox: false });
      try {
        await this.deps.clear_tokens();
      } catch {
        // Verification goes on; the reply's tokens replace the old ones.
      }
      let answer: ServiceResponse;
      try {
        answer = await this.deps.verify_email(token);
      } catch {
        if (epoch === this.epoch) this.set({ authRoute: { name: 'verify-failed', reason: 'Netzwerkfehler' } });
        return;
      }
      if (epoch !== this.epoch) return;
      const access = body_field(answer.body, 'access_token');
      if (created(answer) && typeof access === 'string' && access !== '') {
        await this.deps.store_tokens(answer.body);
        const customer = customer_of(answer.body);
        if (!customer) {
          if (epoch === this.epoch) this.set({ mainRoute: { name: 'inbox' }, authRoute: { name: 'login' } });
          return;
        }
        const due = await wizard_due(this.deps);
        if (epoch !== this.epoch) return;
        if (due === null) {
          // Signed in all the same (the tokens are stored); the failure only sets the auth route,
          // which is not shown while a customer is signed in.
          this.set({ customer, firstMailbox: false, authRoute: { name: 'verify-failed', reason: 'Netzwerkfehler' } });
        } else {
          this.set({ customer, firstMailbox: due, mainRoute: { name: 'inbox' }, authRoute: { name: 'login' } });
        }
        // One link delivered twice signs in once: only the verification that got there says so.
        if (this.announcedSignIn !== epoch) {
          this.announcedSignIn = epoch;
          this.deps.alert(link_signed_in_text(customer));
        }
      } else if (is_ok(answer.body) && !access) {
        const email = body_field(answer.body, 'email');
        this.set({ authRoute: { name: 'verified-please-login', email: typeof email === 'string' ? email : '' } });
      } else {
        this.set({ authRoute: { name: 'verify-failed', reason: error_code(answer) } });
      }
    } finally {
      this.verifying--;
    }
  }

  /** The scanner, filled from outside; signed out, once the customer has signed in. Never sends anything. */
  fill_scanner(fill: ScanFill): void {
    if (!this.state.customer || this.state.firstMailbox) {
      this.waitingFill = fill;
      return;
    }
    this.waitingFill = null;
    this.set({ mainRoute: { name: 'scanner' }, scanFill: { seq: (this.state.scanFill?.seq ?? 0) + 1, fill }, focusMessageId: null });
  }

  /** A notification's link: the message's detail, or the inbox loaded afresh. Signed in only. */
  private open_inbox_link(target: InboxTarget): void {
    if (!this.state.customer) return;
    if (target.kind === 'message') {
      this.set({ mainRoute: { name: 'detail', messageId: target.id }, focusMessageId: target.id });
    } else {
      this.set({ mainRoute: { name: 'inbox' }, inboxRefresh: this.state.inboxRefresh + 1, focusMessageId: null });
    }
  }

  // --- callbacks of the views -------------------------------------------------------------------

  go_auth(route: AuthRoute): void {
    this.set({ authRoute: route });
  }

  reset_finished(): void {
    this.set({ pendingResetToken: null, authRoute: { name: 'login' } });
  }

  navigate(name: Exclude<MainRoute['name'], 'detail'>): void {
    if (this.state.mainRoute.name === name) return;
    this.set({ mainRoute: { name }, focusMessageId: null });
  }

  open_message(messageId: number): void {
    this.set({ mainRoute: { name: 'detail', messageId }, focusMessageId: messageId });
  }

  detail_back(): void {
    this.set({ mainRoute: { name: 'inbox' } });
  }

  detail_gone(): void {
    this.set({ mainRoute: { name: 'inbox' }, inboxRefresh: this.state.inboxRefresh + 1 });
  }

  first_mailbox_done(): void {
    this.set({ firstMailbox: false, mainRoute: { name: 'inbox' }, inboxRefresh: this.state.inboxRefresh + 1 });
  }

  first_mailbox_skip(): void {
    this.set({ firstMailbox: false });
  }

  async close_tour(): Promise<void> {
    try {
      await this.deps.write_tour_flag();
    } catch {
      // Closing still works; the tour shows again at the next start.
    }
    this.set({ tourVisible: false });
  }

  // --- update banner ----------------------------------------------------------------------------

  async install_update(): Promise<void> {
    this.set({ updateProgress: { phase: 'download', downloaded: 0, total: 0 } });
    const result = await this.deps.install_update((p) => this.set({ updateProgress: p }));
    if (!result.ok) {
      this.set({ updateProgress: null });
      this.deps.alert(install_failed_text(result.reason));
    }
  }

  dismiss_update(): void {
    this.set({ updateOffer: null });
  }
}
