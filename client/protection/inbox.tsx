// The inbox list: the newest scanned mails of the active mailbox with their verdicts. Built anew
// every time the root shows it; it keeps nothing between showings except the mailbox choice in
// the settings store.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { create_rule, list_accounts, list_messages, list_rules, pull_account, read_account } from '../core/api';
import type { Account } from '../core/api';
import { format_age } from '../core/format';
import { read_active_account, write_active_account_id } from '../core/settings';
import { portal_base_url } from '../core/transport';
import { Alert, Avatar, Badge, Button, EmptyBlock, SkeletonList, ToggleChip } from '../theme/components';
import {
  account_items,
  account_tab,
  all_hidden_hint,
  blocked_chip,
  count_line,
  display_name,
  empty_sender_sets,
  mark_safe_address,
  mark_safe_confirm_text,
  mark_safe_note,
  mark_safe_outcome,
  MARK_SAFE_NETWORK_ERROR,
  NETWORK_ERROR,
  offers_mark_safe,
  page_items,
  page_view,
  pull_outcome,
  PULL_NETWORK_ERROR,
  quarantine_chip,
  row_time,
  rule_items,
  sender_matches,
  sender_sets_from_rules,
  subject_text,
  verdict_badge,
  with_safe_address,
} from './inbox_logic';
import type { InboxMessage, SenderSets } from './inbox_logic';
import { ask } from './confirm';

export interface InboxListProps {
  /** The root shows the detail view of this message. */
  onOpenMessage: (id: number) => void;
}

const PER_PAGE = 25;

function portal_host(): string {
  try {
    return new URL(portal_base_url()).hostname;
  } catch {
    return '';
  }
}

export function InboxList({ onOpenMessage }: InboxListProps) {
  const [accounts, setAccounts] = useState<Account[]>([]);
  const [activeId, setActiveId] = useState<number | null>(null);
  const [page, setPage] = useState<InboxMessage[]>([]);
  const [loading, setLoading] = useState(true);
  const [refreshing, setRefreshing] = useState(false);
  const [pulling, setPulling] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [showQuarantined, setShowQuarantined] = useState(false);
  const [showBlocked, setShowBlocked] = useState(false);
  const [senders, setSenders] = useState<SenderSets>(empty_sender_sets);
  const [busyRow, setBusyRow] = useState<number | null>(null);

  // Answers can outlive the view or a tab change; these refs let a late answer see that it is stale.
  const alive = useRef(true);
  const activeRef = useRef<number | null>(null);
  const loadSeq = useRef(0);
  const pullingRef = useRef(false);
  const busyRowRef = useRef<number | null>(null);

  async function load_page(accountId: number, refresh: boolean): Promise<void> {
    const seq = ++loadSeq.current;
    setError(null);
    if (refresh) setRefreshing(true);
    // Only the newest load for the mailbox still shown may change the page; an older one (quick
    // tab changes, or a pull's reload racing a tab change) is dropped.
    const current = () => alive.current && seq === loadSeq.current && activeRef.current === accountId;
    try {
      const [messages, rules] = await Promise.all([
        list_messages({ account_id: accountId, per_page: PER_PAGE, page: 1 }),
        list_rules(),
      ]);
      if (!current()) return;
      if (messages.status >= 400) {
        setError(`Serverfehler (HTTP ${messages.status})`);
      } else {
        setPage(page_items<InboxMessage>(messages.body));
      }
      const ruleList = rule_items(rules);
      if (ruleList) setSenders(sender_sets_from_rules(ruleList));
    } catch {
      if (!current()) return;
      setError(NETWORK_ERROR);
    } finally {
      if (current()) {
        setLoading(false);
        setRefreshing(false);
      }
    }
  }

  useEffect(() => {
    alive.current = true;
    (async () => {
      let list: Account[] = [];
      try {
        list = account_items(await list_accounts()).map(read_account);
      } catch {
        list = [];
      }
      if (!alive.current) return;
      const active = await read_active_account(list);
      if (!alive.current) return;
      setAccounts(list);
      if (!active) {
        setLoading(false);
        return;
      }
      activeRef.current = active.id;
      setActiveId(active.id);
      await load_page(active.id, false);
    })();
    return () => {
      alive.current = false;
    };
  }, []);

  function pick_account(id: number): void {
    if (id === activeRef.current) return;
    activeRef.current = id;
    setActiveId(id);
    setLoading(true);
    write_active_account_id(id).catch(() => undefined);
    void load_page(id, false);
  }

  async function pull(): Promise<void> {
    const id = activeRef.current;
    if (id === null || pullingRef.current) return;
    pullingRef.current = true;
    setPulling(true);
    setError(null);
    setNotice(null);
    try {
      const res = await pull_account(id);
      if (!alive.current) return;
      const outcome = pull_outcome(res);
      if (outcome.ok) {
        setNotice(outcome.text);
        if (activeRef.current !== null) await load_page(activeRef.current, true);
      } else {
        setError(outcome.text);
      }
    } catch {
      if (alive.current) setError(PULL_NETWORK_ERROR);
    } finally {
      pullingRef.current = false;
      if (alive.current) setPulling(false);
    }
  }

  async function mark_safe(m: InboxMessage): Promise<void> {
    const address = mark_safe_address(m);
    if (address === '' || busyRowRef.current !== null) return;
    if (!ask(mark_safe_confirm_text(address))) return;
    busyRowRef.current = m.id;
    setBusyRow(m.id);
    setError(null);
    setNotice(null);
    try {
      const res = await create_rule({
        kind: 'whitelist',
        match_type: 'from_addr',
        pattern: address,
        note: mark_safe_note(m.id),
      });
      if (!alive.current) return;
      const outcome = mark_safe_outcome(res, address);
      if (outcome.ok) {
        setNotice(outcome.text);
        setSenders((s) => with_safe_address(s, address));
      } else {
        setError(outcome.text);
      }
    } catch {
      if (alive.current) setError(MARK_SAFE_NETWORK_ERROR);
    } finally {
      busyRowRef.current = null;
      if (alive.current) setBusyRow(null);
    }
  }

  const view = useMemo(
    () => page_view(page, senders.blocked, showQuarantined, showBlocked),
    [page, senders, showQuarantined, showBlocked],
  );
  const active = accounts.find((a) => a.id === activeId);
  const now = Date.now();

  let body: JSX.Element | null;
  if (loading) {
    body = <SkeletonList />;
  } else if (error) {
    body = null;
  } else if (accounts.length === 0) {
    body = (
      <EmptyBlock icon="📭">
        <div>Noch kein Postfach verbunden.</div>
        <div class="kv-subtle" style={{ fontSize: '12px' }}>
          {['Verbinde im Portal auf', portal_host(), 'ein IMAP-Konto — die App nutzt es dann automatisch.'].join(' ')}
        </div>
      </EmptyBlock>
    );
  } else if (page.length === 0) {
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
      <div class="kv-card-list">
        {view.visible.map((m) => (
          <MessageRow
            key={m.id}
            msg={m}
            now={now}
            safe={sender_matches(m.from_addr, senders.safe)}
            offerSafe={offers_mark_safe(m, senders.safe)}
            busy={busyRow === m.id}
            onOpen={() => onOpenMessage(m.id)}
            onMarkSafe={() => void mark_safe(m)}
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
        <div class="kv-account-tabs" role="tablist" style={{ marginBottom: '12px' }}>
          {accounts.map((a) => {
            const tab = account_tab(a);
            const on = a.id === activeId;
            return (
              <button
                key={a.id}
                type="button"
                role="tab"
                aria-selected={on ? 'true' : 'false'}
                class={on ? 'kv-tab is-active' : 'kv-tab'}
                title={tab.title}
                onClick={() => pick_account(a.id)}
              >
                {tab.name}
                {tab.status ? (
                  <span class="kv-subtle" style={{ fontSize: '11px', marginLeft: '6px' }}>
                    {tab.status}
                  </span>
                ) : null}
              </button>
            );
          })}
        </div>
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
            busy={pulling}
            busyText="Hole ab …"
            disabled={activeId === null || loading || refreshing}
            onClick={() => void pull()}
          >
            ↓ Jetzt abholen
          </Button>
        </div>
      </div>

      {notice || error ? (
        <div class="kv-col" style={{ gap: '8px', marginBottom: '12px' }}>
          {notice ? <Alert variant="success">{notice}</Alert> : null}
          {error ? <Alert variant="error">{error}</Alert> : null}
        </div>
      ) : null}

      {body}
    </div>
  );
}

interface RowProps {
  msg: InboxMessage;
  now: number;
  safe: boolean;
  offerSafe: boolean;
  busy: boolean;
  onOpen: () => void;
  onMarkSafe: () => void;
}

function MessageRow({ msg, now, safe, offerSafe, busy, onOpen, onMarkSafe }: RowProps) {
  const name = display_name(msg);
  const badge = verdict_badge(msg);
  const onKeyDown = (e: KeyboardEvent) => {
    // Only the row itself: Enter or Space on the inner button must not open the message.
    if (e.target !== e.currentTarget) return;
    if (e.key === 'Enter' || e.key === ' ' || e.key === 'Spacebar') {
      e.preventDefault();
      onOpen();
    }
  };
  return (
    <article
      class="kv-msg"
      role="button"
      tabIndex={0}
      style={{ cursor: 'pointer' }}
      data-message-id={msg.id}
      onClick={onOpen}
      onKeyDown={onKeyDown}
    >
      <Avatar name={name} />
      <div class="kv-msg-main">
        <div class="kv-msg-from">
          <span title={msg.from_addr ?? ''} style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
            {name}
          </span>
          {safe ? (
            <Badge tone="clean" dot title="Absender ist als sicher eingetragen" style={{ fontSize: '10px', marginLeft: '6px' }}>
              sicher
            </Badge>
          ) : null}
        </div>
        <div class="kv-msg-subject">{subject_text(msg)}</div>
      </div>
      <div class="kv-msg-meta">
        <Badge tone={badge.tone} dot>
          {badge.text}
          {badge.score ? <span style={{ opacity: 0.75 }}>{badge.score}</span> : null}
        </Badge>
        <span class="kv-msg-time">{format_age(row_time(msg), now)}</span>
        {offerSafe ? (
          // The wrapper keeps clicks away from the row even while the button is disabled (a
          // disabled button's click would otherwise reach the row in some engines).
          <span
            class="kv-msg-safe-wrap"
            onClick={(e: MouseEvent) => e.stopPropagation()}
            onKeyDown={(e: KeyboardEvent) => e.stopPropagation()}
          >
            <Button
              class="kv-msg-safe"
              title="Absender als sicher eintragen — kuenftige Mails werden nicht mehr als gefaehrlich/verdaechtig markiert"
              busy={busy}
              busyText="…"
              style={{ color: 'var(--kv-ok)', height: '22px', fontSize: '11px', padding: '0 8px' }}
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
