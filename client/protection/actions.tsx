// The action history: what the service did to the active mailbox's mail, fifty entries a page,
// with undo for a quarantine while the service still takes it. Built anew each time the root shows
// it; it follows the inbox's mailbox choice and never writes it.
import { useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { list_actions, undo_action } from '../core/api';
import { row_name, subject_text } from '../core/format';
import { useAlerts, useLoad, useRowAction, type Loaded } from '../core/hooks';
import type { ActionRecord } from '../core/records';
import { Alert, Avatar, Badge, Button, EmptyBlock, LoadingBlock, ask, AlertLines, ListHead } from '../ui';
import { load_mailboxes } from './inbox';
import {
  action_kind,
  action_outcome,
  actions_count_text,
  actions_loaded,
  AUTO_BADGE_TITLE,
  failure_detail,
  is_auto,
  pager,
  PER_PAGE,
  row_times,
  undo_confirm_text,
  undo_control,
  undo_outcome,
  UNDO_NETWORK_ERROR,
  verdict_chip,
} from './actions_logic';

export function ActionHistory() {
  const alerts = useAlerts();
  // A failed or refused mailbox list still lets the log load, for every mailbox.
  const mailboxes = useLoad('mailboxes', load_mailboxes, alerts);
  const [page, setPage] = useState(1);
  const ready = mailboxes.data !== null;
  const account_id = mailboxes.data?.active?.id ?? null;
  const key = ready ? `${account_id ?? 'all'}:${page}` : null;
  const log = useLoad(key, async () => actions_loaded(await list_actions({ page, per_page: PER_PAGE, account_id })), alerts);
  const undoing = useRowAction<number, 'undo'>(alerts);
  const data = log.data;
  // The first load has ended once the shown key has settled or a page is on screen.
  const first_done = key !== null && (data !== null || !log.loading);

  async function undo(a: ActionRecord): Promise<void> {
    if (undoing.busy(a.id)) return;
    if (!(await ask(undo_confirm_text(a), { action: 'Rückgängig' }))) return;
    void undoing.run(a.id, 'undo', {
      call: () => undo_action(a.id),
      done: async (res) => {
        // The reload clears the error alert as it starts; the undo's text goes up once it ends.
        await log.reload();
        alerts.show(undo_outcome(res, a.id));
      },
      failed: () => alerts.set_error(UNDO_NETWORK_ERROR),
    });
  }

  let body: JSX.Element | null;
  if (data === null) {
    body = first_done ? null : <LoadingBlock />;
  } else if (data.items.length === 0) {
    body = (
      <EmptyBlock icon="📜">
        <div>Noch keine Aktionen in der Historie.</div>
        <div class="kv-subtle kv-ah-empty-hint">
          Sobald du Mails in Quarantäne verschiebst oder Auto-Quarantäne greift, tauchen sie hier auf.
        </div>
      </EmptyBlock>
    );
  } else {
    const nav = pager(page, data.total);
    body = (
      <>
        <div class="kv-card-list">
          {data.items.map((a) => (
            <ActionRow key={a.id} action={a} busy={undoing.busy(a.id) !== null} onUndo={() => undo(a)} />
          ))}
        </div>
        {nav ? (
          <nav class="kv-pager" aria-label="Seiten">
            <Button disabled={nav.prev === null} onClick={() => nav.prev !== null && setPage(nav.prev)}>
              ← Zurück
            </Button>
            <span class="kv-pager-text">{nav.text}</span>
            <Button disabled={nav.next === null} onClick={() => nav.next !== null && setPage(nav.next)}>
              Weiter →
            </Button>
          </nav>
        ) : null}
      </>
    );
  }

  const retention = data?.retention_days ?? null;
  return (
    <div>
      <ListHead title="Aktionen-Log" count={data !== null ? actions_count_text(data.total) : null} canReload={first_done} onReload={() => void log.reload()} />

      <AlertLines notice={alerts.notice} error={alerts.error} class="kv-view-alerts" />

      {retention !== null ? (
        <div class="kv-ah-retention">
          <Alert variant="info">
            Free-Plan zeigt nur die letzten <strong>{retention} Tage</strong> im Log. Für unbegrenzte Historie: Upgrade im „Konto"-Tab.
          </Alert>
        </div>
      ) : null}

      {body}
    </div>
  );
}

function ActionRow(props: { action: ActionRecord; busy: boolean; onUndo: () => void }) {
  const { action: a, busy } = props;
  const kind = action_kind(a);
  const outcome = action_outcome(a);
  const chip = verdict_chip(a);
  const detail = failure_detail(a);
  const control = undo_control(a);
  return (
    <article
      class="kv-msg"
      data-action-id={a.id}
      aria-label={row_name(kind.label, subject_text({ subject: a.subject_snap }), [outcome.label, a.from_addr_snap, chip?.text])}
    >
      <Avatar text={kind.symbol} title={kind.label} />
      <div class="kv-msg-main">
        <div class="kv-msg-from">
          <span>{kind.label}</span>
          <span class="kv-ah-badges">
            <Badge tone={outcome.tone} dot>
              {outcome.label}
            </Badge>
            {is_auto(a) ? (
              <Badge tone="neutral" dot title={AUTO_BADGE_TITLE}>
                auto
              </Badge>
            ) : null}
          </span>
        </div>
        <div class="kv-msg-subject">{subject_text({ subject: a.subject_snap })}</div>
        <div class="kv-subtle kv-ah-meta">
          <span class="kv-ah-from">{a.from_addr_snap || '—'}</span>
          {chip ? <span class={`kv-ah-verdict kv-ah-verdict--${chip.tone}`}>{chip.text}</span> : null}
          {row_times(a).map((t) => (
            <span key={t}>{t}</span>
          ))}
        </div>
        {detail !== null ? (
          <Alert variant="error" quiet class="kv-ah-failure">
            {detail}
          </Alert>
        ) : null}
      </div>
      <div class="kv-msg-meta">
        {control.kind === 'button' ? (
          <Button title="In den Ursprungsordner zurückverschieben" busy={busy} busyText="Undo …" onClick={props.onUndo}>
            ↶ Rückgängig
          </Button>
        ) : control.kind === 'until' || control.kind === 'expired' ? (
          <span class="kv-subtle kv-ah-until">{control.text}</span>
        ) : null}
      </div>
    </article>
  );
}
