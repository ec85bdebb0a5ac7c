// The app root: owns the signed-in customer and the routes, and is the only place that switches
// views. The transitions live in AppRoot; this file draws the state.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { hand_over_accounts, list_accounts, get_me, verify_email } from '../core/api';
import { client_platform, VERIFY_DEVICE_NAME } from '../core/device';
import { drop_held, inbox_rows_painted, keep_held, resume_held } from '../core/held';
import { alarm_status, in_host, listen_alarm_status, listen_deep_link, listen_scan_fill, page_view_resume, page_view_set, pending_deep_link, scan_fill_take, scan_mail_read } from '../core/host';
import { fill_of_drop, scanner_takes } from '../protection/scan_drop';
import { KEY_TOUR_SEEN, settings_read, settings_write } from '../core/settings';
import { clear_tokens, read_access_token, sign_out, store_tokens } from '../core/transport';
import { EmptyBlock, Spinner, ask } from '../ui';
import { UpdateBanner } from '../monitor/banner';
import { check_for_update, install_update } from '../monitor/monitor';
import { CheckMailboxView, ForgotView, RegisterView, ResetView, SignInView } from './auth_views';
import { InboxList } from '../protection/inbox';
import { MessageDetail } from '../protection/message_detail';
import { NewsletterView } from '../protection/newsletters';
import { SenderView } from '../protection/senders';
import { RulesView } from '../protection/rules';
import { ActionHistory } from '../protection/actions';
import { ScannerView } from '../protection/scanner';
import { AccountPage } from './account';
import { MailboxesView } from './mailboxes';
import { PlaceholderView } from './placeholders';
import { AppRoot, type RootDeps, type RootState } from './root';
import { choose_content, nav_visible, NAV_ITEMS, view_title } from './routes';
import { TopBar } from './topbar';
import { WelcomeTour } from './tour';
import { VerifiedView, VerifyFailedView, VerifyingView } from './verify_views';
import { MailboxWizard } from './wizard';

export function default_root_deps(): RootDeps {
  return {
    read_access_token,
    get_me,
    get_accounts: list_accounts,
    hand_over_accounts,
    verify_email: (token) => verify_email(token, client_platform(), VERIFY_DEVICE_NAME),
    store_tokens,
    clear_tokens,
    sign_out,
    alarm_status,
    listen_alarm_status,
    report_view: page_view_set,
    resumed_view: page_view_resume,
    resume_held,
    keep_held,
    drop_held,
    inbox_rows_painted,
    check_for_update,
    install_update,
    read_tour_flag: () => settings_read(KEY_TOUR_SEEN),
    write_tour_flag: () => settings_write(KEY_TOUR_SEEN, '1'),
    in_host,
    pending_deep_link,
    listen_deep_link,
    scan_fill_take,
    listen_scan_fill,
    alert: (text) => globalThis.alert?.(text),
    confirm: ask,
    warn: (...args) => console.warn(...args),
  };
}

function AuthContent(props: { root: AppRoot; state: RootState }) {
  const { root, state } = props;
  const route = state.authRoute;
  const toLogin = () => root.go_auth({ name: 'login' });
  switch (route.name) {
    case 'register':
      return <RegisterView onDone={(email) => root.go_auth({ name: 'verify', email })} onBack={toLogin} />;
    case 'verify':
      return <CheckMailboxView email={route.email} onBack={toLogin} />;
    case 'forgot':
      return <ForgotView onBack={toLogin} onReset={() => root.go_auth({ name: 'reset' })} />;
    case 'reset':
      return (
        <ResetView
          key={state.pendingResetToken ?? ''}
          initialToken={state.pendingResetToken}
          onBack={() => root.reset_finished()}
          onDone={() => root.reset_finished()}
        />
      );
    case 'verifying':
      return <VerifyingView />;
    case 'verified-please-login':
      return <VerifiedView email={route.email} onContinue={toLogin} />;
    case 'verify-failed':
      return <VerifyFailedView reason={route.reason} onContinue={toLogin} />;
    default:
      return (
        <SignInView
          onSignedIn={(c) => root.signed_in(c)}
          onRegister={() => root.go_auth({ name: 'register' })}
          onForgot={() => root.go_auth({ name: 'forgot' })}
          onReset={() => root.go_auth({ name: 'reset' })}
        />
      );
  }
}

/** Marks the heading that takes the focus when its view is shown (not a stop of the Tab order). */
export const VIEW_HEADING = 'data-view-heading';

/**
 * After a change of view the focus goes to the new view's heading, so a screen reader announces
 * where the user now is. A view that put the focus somewhere itself (the inbox on the row it came
 * back to, a form on its first field) keeps it; so does the first view after sign-in's own start.
 */
function useViewHeadingFocus(key: string, content: HTMLElement | null): void {
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    const active = document.activeElement;
    const somewhere_else = active && active !== document.body && !active.closest('.kv-topbar') && active.isConnected;
    if (somewhere_else || !content) return;
    const heading = content.querySelector<HTMLElement>('h1');
    if (!heading) return;
    heading.setAttribute('tabindex', '-1');
    heading.setAttribute(VIEW_HEADING, '');
    heading.focus();
  }, [key]);
}

/**
 * A link, a text with a link or a saved mail dropped anywhere on the window opens the scanner with
 * it; the engine's own handling (opening what was dropped) never runs. A drop on a text field
 * types into it as usual.
 */
function useScannerDrop(root: AppRoot): void {
  useEffect(() => {
    const in_field = (e: DragEvent) => e.target instanceof HTMLElement && e.target.closest('input, textarea') !== null;
    const over = (e: DragEvent) => {
      if (!e.dataTransfer || in_field(e) || !scanner_takes(Array.from(e.dataTransfer.types))) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'copy';
    };
    const drop = (e: DragEvent) => {
      if (!e.dataTransfer || in_field(e)) return;
      e.preventDefault();
      void fill_of_drop(e.dataTransfer, scan_mail_read).then((fill) => fill && root.fill_scanner(fill));
    };
    document.addEventListener('dragover', over);
    document.addEventListener('drop', drop);
    return () => {
      document.removeEventListener('dragover', over);
      document.removeEventListener('drop', drop);
    };
  }, [root]);
}

function MainContent(props: { root: AppRoot; state: RootState }) {
  const { root, state } = props;
  const route = state.mainRoute;
  const [content, setContent] = useState<HTMLElement | null>(null);
  useViewHeadingFocus(route.name === 'detail' ? `detail:${route.messageId}` : route.name, content);
  useScannerDrop(root);
  return (
    <div ref={setContent} class="kv-view">
      <RouteView root={root} state={state} />
    </div>
  );
}

function RouteView(props: { root: AppRoot; state: RootState }) {
  const { root, state } = props;
  const route = state.mainRoute;
  if (route.name === 'detail') {
    return (
      <MessageDetail
        key={route.messageId}
        messageId={route.messageId}
        onBack={() => root.detail_back()}
        onGone={() => root.detail_gone()}
      />
    );
  }
  if (route.name === 'inbox') {
    // Built anew whenever it becomes the shown view and on every refresh-counter change.
    return (
      <InboxList
        key={`inbox-${state.inboxRefresh}`}
        focusId={state.focusMessageId}
        onOpenMessage={(id) => root.open_message(id)}
        onManageMailboxes={() => root.navigate('mailboxes')}
      />
    );
  }
  if (route.name === 'newsletter') return <NewsletterView key="newsletter" />;
  if (route.name === 'senders') return <SenderView key="senders" />;
  if (route.name === 'rules') return <RulesView key="rules" />;
  if (route.name === 'actions') return <ActionHistory key="actions" />;
  if (route.name === 'account') return <AccountPage onSignOut={() => void root.sign_out()} />;
  if (route.name === 'scanner') return <ScannerView fill={state.scanFill} />;
  if (route.name === 'mailboxes') return <MailboxesView key="mailboxes" />;
  const item = NAV_ITEMS.find((i) => i.name === route.name);
  return <PlaceholderView key={route.name} title={item ? item.label : route.name} />;
}

export function App(props: { deps?: RootDeps } = {}) {
  const root = useMemo(() => new AppRoot(props.deps ?? default_root_deps()), []);
  const [state, setState] = useState<RootState>(root.state);

  // Before the first frame: the session check and the host's answers need not wait for it.
  useLayoutEffect(() => {
    const unsubscribe = root.subscribe(setState);
    void root.start();
    return () => {
      unsubscribe();
      root.dispose();
    };
  }, [root]);

  const inputs = { checking: state.checking, signedIn: state.customer !== null, firstMailbox: state.firstMailbox };
  const content = choose_content(inputs);
  let body;
  if (content === 'checking') {
    body = (
      <EmptyBlock icon={<Spinner />}>
        <div>Sitzung wird geprüft …</div>
      </EmptyBlock>
    );
  } else if (content === 'auth') {
    body = <AuthContent root={root} state={state} />;
  } else if (content === 'first-mailbox') {
    body = <MailboxWizard onDone={() => root.first_mailbox_done()} onSkip={() => root.first_mailbox_skip()} />;
  } else {
    body = <MainContent root={root} state={state} />;
  }

  return (
    <div class="kv-shell">
      <TopBar
        customer={state.customer}
        showNav={nav_visible({ ...inputs, mainRoute: state.mainRoute })}
        route={state.mainRoute}
        onNavigate={(name) => root.navigate(name)}
        onSignOut={() => void root.sign_out()}
      />
      <div class="kv-shell-body">
        {state.updateOffer ? (
          <UpdateBanner
            offer={state.updateOffer}
            progress={state.updateProgress}
            onInstall={() => void root.install_update()}
            onDismiss={() => root.dismiss_update()}
          />
        ) : null}
        {state.offlineLine ? (
          <div class="kv-offline-line" role="status">
            {state.offlineLine}
          </div>
        ) : null}
        <main class="kv-content" aria-label={content === 'main' ? view_title(state.mainRoute) : 'Kivora'}>
          <div class="kv-container">{body}</div>
        </main>
      </div>
      {state.tourVisible && state.customer ? <WelcomeTour onFinish={() => void root.close_tour()} /> : null}
    </div>
  );
}
