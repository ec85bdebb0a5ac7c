// The newsletter view: the newsletter senders of the mailbox chosen in the inbox, each with
// one-click unsubscribe, blocking and a clean-up that moves its mails to the trash and sorts out
// future ones. Built anew every time the root shows it.
import { useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { block_sender, list_senders, list_subscriptions, purge_subscription, unsubscribe } from '../core/api';
import { row_name } from '../core/format';
import { open_address } from '../core/host';
import { useAlerts, useLoad, useRowAction } from '../core/hooks';
import type { Outcome, Subscription } from '../core/records';
import { Alert, Badge, Button, EmptyBlock, LoadingBlock, ask, Dialog, AlertLines, DangerButton, ListHead, WindowedList, type WindowRowProps } from '../ui';
import { load_mailboxes } from './inbox';
import {
  asks_before_unsubscribe,
  block_question,
  BLOCK_NETWORK_ERROR,
  count_head,
  DANGER_BADGE,
  danger_badge_title,
  danger_warning,
  facts_of,
  FACTS_PER_PAGE,
  dead_link_declined,
  dead_link_question,
  display_name,
  facts_line,
  first_button,
  INFO_TEXT,
  newsletter_block_outcome,
  newsletters_loaded,
  purge_outcome,
  purge_question,
  PURGE_NETWORK_ERROR,
  sender_facts_loaded,
  unsub_badge,
  unsubscribe_result,
  UNSUBSCRIBE_NETWORK_ERROR,
  type SenderFacts,
} from './newsletters_logic';

type RowKind = 'unsub' | 'purge' | 'block';

export function NewsletterView() {
  const alerts = useAlerts();
  const mailboxes = useLoad('mailboxes', load_mailboxes, alerts);
  const accountId = mailboxes.data?.active?.id ?? null;
  const ready = mailboxes.data !== null;
  const list = useLoad(ready ? `newsletters:${accountId ?? 0}` : null, async () => newsletters_loaded(await list_subscriptions(accountId)), alerts);
  // The sender list's danger marks and block states load beside the rows and never hold them up;
  // their failures are not the view's to show (the danger guard says so where it matters).
  const quiet = useAlerts();
  const senders = useLoad(
    ready ? `newsletter-senders:${accountId ?? 0}` : null,
    async () => sender_facts_loaded(await list_senders({ account_id: accountId, per_page: FACTS_PER_PAGE, unsub_only: true })),
    quiet,
  );
  const rows = useRowAction<string, RowKind>(alerts);
  const [warned, setWarned] = useState<Subscription | null>(null);
  const items = list.data;
  const facts = (s: Subscription): SenderFacts | null => facts_of(s, senders.data);
  const danger = (s: Subscription): number | null => facts(s)?.dangerous ?? null;

  function reload(): Promise<void> {
    const rows_back = list.reload();
    void senders.reload();
    return rows_back;
  }

  // An action's reload leaves its outcome readable: the outcome is shown once the list is back.
  async function finish(outcome: Outcome): Promise<void> {
    await reload();
    alerts.show(outcome);
  }

  function unsubscribe_row(s: Subscription, warned_already = false): void {
    if (!warned_already && asks_before_unsubscribe(s, danger(s))) {
      setWarned(s);
      return;
    }
    const address = s.from_addr;
    let block_instead = false;
    void rows
      .run(address, 'unsub', {
        call: () => unsubscribe(address),
        done: async (res) => {
          const result = unsubscribe_result(res, address);
          if (result.does === 'offer_block') {
            if (await ask(dead_link_question(address), { action: 'Blocken' })) {
              block_instead = true;
              return;
            }
            return finish(dead_link_declined(address));
          }
          if (result.does === 'open') void open_address(result.url);
          return finish(result.outcome);
        },
        failed: () => alerts.set_error(UNSUBSCRIBE_NETWORK_ERROR),
      })
      .then(() => {
        if (block_instead) void block_row(s, true);
      });
  }

  async function block_row(s: Subscription, asked_already = false): Promise<void> {
    const address = s.from_addr;
    if (!asked_already && !(await ask(block_question(address), { action: 'Blocken' }))) return;
    void rows.run(address, 'block', {
      call: () => block_sender(address),
      done: (res) => finish(newsletter_block_outcome(res, address)),
      failed: () => alerts.set_error(BLOCK_NETWORK_ERROR),
    });
  }

  async function purge_row(s: Subscription): Promise<void> {
    const address = s.from_addr;
    if (!(await ask(purge_question(s), { action: 'Alle löschen', destructive: true }))) return;
    void rows.run(address, 'purge', {
      call: () => purge_subscription(address),
      done: (res) => finish(purge_outcome(res, address)),
      failed: () => alerts.set_error(PURGE_NETWORK_ERROR),
    });
  }

  let body: JSX.Element;
  if (!items) {
    body = <LoadingBlock text="Lade Newsletter …" />;
  } else if (items.length === 0) {
    body = (
      <EmptyBlock icon="📰">
        <div>Aktuell keine Newsletter mit erkanntem List-Unsubscribe-Header.</div>
        <div class="kv-subtle kv-nl-empty-hint">Sobald solche Mails ankommen, tauchen sie hier auf.</div>
      </EmptyBlock>
    );
  } else {
    // Years of mail bring well over a thousand senders: only the rows in sight are drawn.
    body = (
      <WindowedList
        items={items}
        keyOf={(s) => s.from_addr}
        label="Newsletter-Absender"
        renderRow={(s, place) => (
          <NewsletterRow
            sub={s}
            place={place}
            facts={facts(s)}
            busy={rows.busy(s.from_addr)}
            onUnsubscribe={() => unsubscribe_row(s)}
            onBlock={() => block_row(s)}
            onPurge={() => purge_row(s)}
          />
        )}
      />
    );
  }

  return (
    <div>
      <ListHead title="Newsletter" count={items ? count_head(items) : null} canReload={!!items} onReload={() => void reload()} />

      <div class="kv-nl-info">
        <Alert variant="info">{INFO_TEXT}</Alert>
      </div>

      <AlertLines notice={alerts.notice} error={alerts.error} class="kv-view-alerts" />

      {body}

      {warned ? (
        <DangerDialog
          sub={warned}
          count={danger(warned)}
          onCancel={() => setWarned(null)}
          onBlock={() => {
            setWarned(null);
            block_row(warned, true);
          }}
          onProceed={() => {
            setWarned(null);
            unsubscribe_row(warned, true);
          }}
        />
      ) : null}
    </div>
  );
}

interface RowProps {
  sub: Subscription;
  /** Its place in the windowed list. */
  place: WindowRowProps;
  /** Null until the sender list has said. */
  facts: SenderFacts | null;
  busy: RowKind | null;
  onUnsubscribe: () => void;
  onBlock: () => void;
  onPurge: () => void;
}

function NewsletterRow({ sub, place, facts, busy, onUnsubscribe, onBlock, onPurge }: RowProps) {
  const badge = unsub_badge(sub, facts?.blocked ?? null);
  const danger = facts?.dangerous ?? 0;
  const first = first_button(sub);
  const off = busy !== null;
  return (
    <article
      {...place}
      class="kv-msg kv-nl-row"
      data-from={sub.from_addr}
      aria-label={row_name(display_name(sub), sub.from_addr, [badge?.text, danger > 0 && DANGER_BADGE, facts_line(sub)])}
    >
      <div class="kv-msg-main">
        <div class="kv-msg-from">
          <span class="kv-msg-name">{display_name(sub)}</span>
          {badge ? (
            <Badge tone={badge.tone} dot>
              {badge.text}
            </Badge>
          ) : null}
          {danger > 0 ? (
            <Badge tone="dangerous" dot title={danger_badge_title(danger)}>
              {DANGER_BADGE}
            </Badge>
          ) : null}
        </div>
        <div class="kv-msg-subject kv-mono">{sub.from_addr}</div>
        <div class="kv-subtle kv-nl-facts">{facts_line(sub)}</div>
      </div>
      <div class="kv-nl-buttons">
        {first === 'done' ? (
          <Button disabled>✓ Abgemeldet</Button>
        ) : first === 'page' ? (
          <Button variant="primary" title="Abmelde-Seite im Browser öffnen" disabled={off} busy={busy === 'unsub'} onClick={onUnsubscribe}>
            ↗ Abmelde-Seite
          </Button>
        ) : (
          <Button variant="primary" title="Automatisch abmelden" disabled={off} busy={busy === 'unsub'} busyText="Melde ab …" onClick={onUnsubscribe}>
            Abmelden
          </Button>
        )}
        <div class="kv-nl-pair">
          <Button title="Sender blockieren" disabled={off} busy={busy === 'block'} onClick={onBlock}>
            Blocken
          </Button>
          <DangerButton
            title="Alle Mails dieses Senders in Papierkorb + Auto-Regel"
            disabled={off}
            busy={busy === 'purge'}
            onClick={onPurge}
          >
            Alle löschen
          </DangerButton>
        </div>
      </div>
    </article>
  );
}

function DangerDialog(props: { sub: Subscription; count: number | null; onCancel: () => void; onBlock: () => void; onProceed: () => void }) {
  const w = danger_warning(props.sub, props.count);
  return (
    <Dialog labelledBy="kv-danger-title" onCancel={props.onCancel}>
      <h2 class="kv-title kv-dialog-title" id="kv-danger-title">
        <span aria-hidden="true">⚠ </span>
        {w.title}
      </h2>
      {w.paragraphs.map((p, i) => (
        <p key={i} class="kv-dialog-text">
          {p}
        </p>
      ))}
      <div class="kv-dialog-actions">
        <Button data-autofocus onClick={props.onCancel}>
          Abbrechen
        </Button>
        <Button onClick={props.onProceed}>{w.proceed}</Button>
        <Button variant="primary" onClick={props.onBlock}>
          Blocken
        </Button>
      </div>
    </Dialog>
  );
}
