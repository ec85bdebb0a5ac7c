// The inbox list: the newest scanned mails of the active mailbox with their verdicts. Built anew
// every time the root shows it; it keeps nothing between showings except the mailbox choice in
// the settings store.
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { create_rule, list_messages, list_rules, pull_account, take_accounts } from '../core/api';
import { inbox_rows_shown, keep_held, take_held_inbox } from '../core/held';
import { format_age, sender_name, subject_text } from '../core/format';
import { useAction, useAlerts, useLoad, type Loaded } from '../core/hooks';
import { list_move, moved_index, useDocumentKeydown } from '../core/keys';
import { is_quarantined, ok_items, read_account, type Account, type Message } from '../core/records';
import { read_active_account, write_active_account_id } from '../core/settings';
import { portal_base_url } from '../core/transport';
import { Alert, Avatar, Badge, Button, cx, EmptyBlock, SkeletonList, Tabs, ToggleChip, ask } from '../ui';
import {
  account_tab,
  all_hidden_hint,
  blocked_chip,
  count_line,
  empty_sender_sets,
  mailbox_health,
  mark_safe_address,
  mark_safe_confirm_text,
  mark_safe_note,
  mark_safe_outcome,
  MARK_SAFE_NETWORK_ERROR,
  message_row_name,
  offers_mark_safe,
  page_loaded,
  page_view,
  pull_outcome,
  PULL_NETWORK_ERROR,
  quarantine_chip,
  row_time,
  sender_matches,
  verdict_badge,
  with_safe_address,
} from './inbox_logic';
import type { InboxPage } from './inbox_logic';

export interface InboxListProps {
  /** The root shows the detail view of this message. */
  onOpenMessage: (id: number) => void;
  /** The root shows the mailbox management view (from the mailbox health warning). */
  onManageMailboxes: () => void;
  /** The row that gets the focus once the list shows (the message the user last opened). */
  focusId?: number | null;
}

const PER_PAGE = 25;
const NO_SENDERS = empty_sender_sets();

function portal_host(): string {
  try {
    return new URL(portal_base_url()).hostname;
  } catch {
    return '';
  }
}

export interface Mailboxes {
  accounts: Account[];
  active: Account | null;
}

/**
 * The mailbox list and the active one by the stored choice; any answer but a success, or none, is
 * an empty list. The newsletter, sender and history views follow the inbox's choice with it. The
 * first load after the start takes the list the root has just fetched.
 */
export async function load_mailboxes(): Promise<Loaded<Mailboxes>> {
  let accounts: Account[] = [];
  try {
    accounts = ok_items(await take_accounts(), read_account);
  } catch {
    accounts = [];
  }
  return { data: { accounts, active: await read_active_account(accounts) } };
}

// The window shown again paints the page the previous image held at once; the service's answer
// follows behind it. A complete answer is held in turn for the next time.
async function load_page(account_id: number): Promise<Loaded<InboxPage>> {
  const held = take_held_inbox(account_id);
  if (held) return { ...page_loaded(held.messages, held.rules), held: true };
  const [messages, rules] = await Promise.all([list_messages({ account_id, per_page: PER_PAGE, page: 1 }), list_rules()]);
  const loaded = page_loaded(messages, rules);
  if (loaded.error === undefined && rules.status === 200) keep_held('inbox', { account_id, messages, rules });
  return loaded;
}


// Keyboard moves go between the rows' open buttons, the one focusable element of a row that opens.
const ROW_SELECTOR = '.kv-msg[data-message-id] .kv-msg-open';

export function InboxList({ onOpenMessage, onManageMailboxes, focusId = null }: InboxListProps) {
  const alerts = useAlerts();
  const mailboxes = useLoad('mailboxes', load_mailboxes, alerts);
  const [picked, setPicked] = useState<number | null>(null);
  const accounts = mailboxes.data?.accounts ?? [];
  const activeId = picked ?? mailboxes.data?.active?.id ?? null;
  const page = useLoad(activeId, () => load_page(activeId!), alerts);
  const pulling = useAction<'pull'>(alerts);
  const marking = useAction<number>(alerts);
  const [showQuarantined, setShowQuarantined] = useState(false);
  const [showBlocked, setShowBlocked] = useState(false);

  const messages = page.data?.messages ?? [];
  const senders = page.data?.senders ?? NO_SENDERS;
  const loading = mailboxes.loading || page.loading;
  const error = alerts.error;
  useLayoutEffect(() => {
    if (messages.length > 0) inbox_rows_shown();
  }, [messages]);

  function pick_account(id: number): void {
    if (id === activeId) return;
    setPicked(id);
    write_active_account_id(id).catch(() => undefined);
  }

  function pull(): void {
    const id = activeId;
    if (id === null) return;
    void pulling.run('pull', {
      call: () => pull_account(id),
      done: (res) => {
        const outcome = pull_outcome(res);
        alerts.show(outcome);
        if (outcome.ok) return page.reload();
      },
      failed: () => alerts.set_error(PULL_NETWORK_ERROR),
    });
  }

  async function mark_safe(m: Message): Promise<void> {
    const address = mark_safe_address(m);
    if (address === '' || marking.is_busy()) return;
    if (!(await ask(mark_safe_confirm_text(address), { action: 'Als sicher' }))) return;
    void marking.run(m.id, {
      call: () => create_rule({ kind: 'whitelist', match_type: 'from_addr', pattern: address, note: mark_safe_note(m.id) }),
      done: (res) => {
        const outcome = mark_safe_outcome(res, address);
        alerts.show(outcome);
        if (outcome.ok) page.set((p) => p && { ...p, senders: with_safe_address(p.senders, address) });
      },
      failed: () => alerts.set_error(MARK_SAFE_NETWORK_ERROR),
    });
  }

  const view = useMemo(
    () => page_view(messages, senders.blocked, showQuarantined, showBlocked),
    [messages, senders, showQuarantined, showBlocked],
  );
  const active = accounts.find((a) => a.id === activeId);
  const health = loading ? null : mailbox_health(active);
  const now = Date.now();
  const list = useRef<HTMLDivElement>(null);
  const refocused = useRef(false);

  // Back from the detail: the focus returns to the row that was opened, once the rows are there,
  // and before they are painted, so no key press lands between the rows showing and the focus.
  useLayoutEffect(() => {
    if (loading || refocused.current) return;
    refocused.current = true;
    if (focusId === null) return;
    list.current?.querySelector<HTMLElement>(`.kv-msg[data-message-id="${focusId}"] .kv-msg-open`)?.focus();
  }, [loading, view, focusId]);

  // ↑/↓ and j/k move the focus between the rows; Enter on a row opens it (the row's own key).
  useDocumentKeydown((e) => {
    const move = list_move(e);
    const rows = Array.from(list.current?.querySelectorAll<HTMLElement>(ROW_SELECTOR) ?? []);
    if (!move || rows.length === 0) return;
    const focused = document.activeElement;
    const at = rows.findIndex((r) => r === focused);
    // Only from a row, the view's heading or nowhere: a focused control keeps its own keys.
    if (at < 0 && focused && focused !== document.body && !focused.hasAttribute('data-view-heading')) return;
    e.preventDefault();
    rows[moved_index(at, rows.length, move)]?.focus();
  });

  let body: JSX.Element | null;
  if (loading) {
    body = <SkeletonList />;
  } else if (error) {
    body = null;
  } else if (accounts.length === 0) {
    body = (
      <EmptyBlock icon="📭">
        <div>Noch kein Postfach verbunden.</div>
        <div class="kv-subtle kv-small">
          {['Verbinde im Portal auf', portal_host(), 'ein IMAP-Konto — die App nutzt es dann automatisch.'].join(' ')}
        </div>
      </EmptyBlock>
    );
  } else if (messages.length === 0) {
    body = (
      <EmptyBlock icon="✉">
        <div>Keine Nachrichten für dieses Postfach.</div>
        <div class="kv-subtle">Klick „↓ Jetzt abholen", um vom Server nachzuladen.</div>
      </EmptyBlock>
    );
  } else if (view.visible.length === 0) {
    body = (
      <EmptyBlock icon="🛡">
        <div>Alle Nachrichten sind ausgeblendet.</div>
        <div class="kv-subtle">{all_hidden_hint(view)}</div>
      </EmptyBlock>
    );
  } else {
    body = (
      <div class="kv-card-list" ref={list}>
        {view.visible.map((m) => (
          <MessageRow
            key={m.id}
            msg={m}
            now={now}
            safe={sender_matches(m.from_addr, senders.safe)}
            offerSafe={offers_mark_safe(m, senders.safe)}
            quarantined={is_quarantined(m)}
            blocked={sender_matches(m.from_addr, senders.blocked)}
            busy={marking.busy === m.id}
            onOpen={() => onOpenMessage(m.id)}
            onMarkSafe={() => mark_safe(m)}
          />
        ))}
      </div>
    );
  }

  const count = count_line(view, showQuarantined, showBlocked, active);
  const qChip = quarantine_chip(view.quarantinedCount, showQuarantined);
  const bChip = blocked_chip(view.blockedCount, showBlocked);

  return (
    <div>
      {accounts.length > 1 ? (
        <Tabs
          class="kv-page-tabs"
          active={activeId}
          onSelect={pick_account}
          items={accounts.map((a) => {
            const tab = account_tab(a);
            return {
              key: a.id,
              title: tab.title,
              label: (
                <>
                  {tab.name}
                  {tab.status ? (
                    <>
                      <span class="kv-sr-only"> </span>
                      <span class="kv-subtle kv-note kv-tab-status">{tab.status}</span>
                    </>
                  ) : null}
                </>
              ),
            };
          })}
        />
      ) : null}

      <div class="kv-page-head">
        <h1 class="kv-title">Inbox</h1>
        {!loading && !error ? (
          <span class="kv-count">
            {count.lead}
            {count.subtle.map((piece, i) => (
              <span key={i} class="kv-subtle">
                {piece}
              </span>
            ))}
          </span>
        ) : null}
        <div class="kv-actions">
          {view.quarantinedCount > 0 ? (
            <ToggleChip on={showQuarantined} title={qChip.title} onToggle={() => setShowQuarantined((v) => !v)}>
              {qChip.label}
            </ToggleChip>
          ) : null}
          {view.blockedCount > 0 ? (
            <ToggleChip on={showBlocked} title={bChip.title} onToggle={() => setShowBlocked((v) => !v)}>
              {bChip.label}
            </ToggleChip>
          ) : null}
          <Button
            variant="primary"
            title="Neue Mails vom IMAP-Server abholen"
            busy={pulling.busy !== null}
            busyText="Hole ab …"
            disabled={activeId === null || loading || page.refreshing}
            onClick={pull}
          >
            ↓ Jetzt abholen
          </Button>
        </div>
      </div>

      {alerts.notice || error ? (
        <div class="kv-alerts">
          {alerts.notice ? <Alert variant="success">{alerts.notice}</Alert> : null}
          {error ? <Alert variant="error">{error}</Alert> : null}
        </div>
      ) : null}

      {health ? (
        <div class="kv-alerts">
          <Alert variant="warning">
            <div class="kv-health">
              <div class="kv-mailbox-health">
                <b>{health.text}</b>
                {health.detail ? <div>{health.detail}</div> : null}
              </div>
              <Button onClick={onManageMailboxes}>Postfächer verwalten</Button>
            </div>
          </Alert>
        </div>
      ) : null}

      {body}
    </div>
  );
}

interface RowProps {
  msg: Message;
  now: number;
  safe: boolean;
  offerSafe: boolean;
  /** Shown only because the quarantine chip is on. */
  quarantined: boolean;
  /** Shown only because the blocked chip is on. */
  blocked: boolean;
  busy: boolean;
  onOpen: () => void;
  onMarkSafe: () => void;
}

function MessageRow({ msg, now, safe, offerSafe, quarantined, blocked, busy, onOpen, onMarkSafe }: RowProps) {
  const name = sender_name(msg);
  const badge = verdict_badge(msg);
  // The open action is a real button named by what the row shows; it covers the whole card
  // (theme.css), and the row's other buttons sit beside it, so no control is nested in another.
  return (
    <article
      class={cx('kv-msg', 'kv-msg--opens', (quarantined || blocked) && 'kv-msg--revealed')}
      data-message-id={msg.id}
      aria-labelledby={`kv-msg-${msg.id}-open`}
    >
      <Avatar name={name} />
      <div class="kv-msg-main">
        <div class="kv-msg-from">
          {/* Named in full by its label: a row out of sight is not laid out, and its text is not read there. */}
          <button type="button" class="kv-msg-open" id={`kv-msg-${msg.id}-open`} aria-label={message_row_name(msg, { safe, quarantined, blocked })} onClick={onOpen}>
            <span class="kv-msg-name" title={msg.from_addr}>
              {name}
            </span>
          </button>
          {safe ? (
            <Badge tone="clean" dot class="kv-badge-sm" title="Absender ist als sicher eingetragen">
              sicher
            </Badge>
          ) : null}
          {quarantined ? (
            <Badge tone="neutral" class="kv-badge-sm" title="Liegt in Quarantäne; sichtbar, weil „Quar.“ eingeschaltet ist">
              Quarantäne
            </Badge>
          ) : null}
          {blocked ? (
            <Badge tone="neutral" class="kv-badge-sm" title="Absender ist blockiert; sichtbar, weil „Blockiert“ eingeschaltet ist">
              blockiert
            </Badge>
          ) : null}
        </div>
        <div class="kv-msg-subject" id={`kv-msg-${msg.id}-subject`}>
          {subject_text(msg)}
        </div>
      </div>
      <div class="kv-msg-meta">
        <Badge tone={badge.tone} dot id={`kv-msg-${msg.id}-verdict`}>
          {badge.text}
          {badge.score ? <span class="kv-badge-score">{badge.score}</span> : null}
        </Badge>
        <span class="kv-msg-time">{format_age(row_time(msg), now)}</span>
        {offerSafe ? (
          <span class="kv-msg-safe-wrap">
            <Button
              class="kv-msg-safe"
              aria-label="Als sicher"
              title="Absender als sicher eintragen — künftige Mails werden nicht mehr als gefährlich/verdächtig markiert"
              busy={busy}
              busyText="…"
              onClick={onMarkSafe}
            >
              ✓ Als sicher
            </Button>
          </span>
        ) : null}
      </div>
    </article>
  );
}
