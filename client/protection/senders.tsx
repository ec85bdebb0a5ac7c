// The sender list: every sender address of the mailbox chosen in the inbox, with how much of its
// mail was dangerous, live filtering, and per sender block, allow, lift and destroy. Built anew
// every time the root shows it.
import { useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { block_sender, create_rule, delete_rule, list_senders, purge_sender } from '../core/api';
import { row_name } from '../core/format';
import { useAlerts, useLoad, useRowAction } from '../core/hooks';
import { type Outcome, type SenderEntry, type ServiceResponse } from '../core/records';
import { Avatar, Badge, Button, Card, cx, EmptyBlock, Input, LoadingBlock, Select, ask, Dialog, AlertLines, DangerButton, ListHead } from '../ui';
import { tone_class } from '../theme/looks';
import { load_mailboxes } from './inbox';
import {
  allow_outcome,
  allow_question,
  allow_rule,
  block_question,
  count_head,
  display_name,
  EMPTY_TEXT,
  lift_outcome,
  lift_question,
  lift_rule_id,
  list_key,
  NO_FILTER,
  NO_RULE_ERROR,
  PURGE_CHECK_LABEL,
  purge_outcome,
  purge_sentence,
  purge_title,
  rule_buttons,
  sender_badges,
  sender_block_outcome,
  sender_facts,
  sender_query,
  senders_loaded,
  shows_busy,
  subject_line,
  verdict_choice,
  VERDICT_CHOICES,
  type LiftKind,
  type RowButton,
  type SenderAction,
  type SenderFilter,
} from './senders_logic';

export function SenderView() {
  const alerts = useAlerts();
  const mailboxes = useLoad('mailboxes', load_mailboxes, alerts);
  const accountId = mailboxes.data?.active?.id ?? null;
  const [filter, setFilter] = useState<SenderFilter>(NO_FILTER);
  // Every keystroke is a new key: its load starts at once, and an earlier search's late answer is dropped.
  const list = useLoad(
    mailboxes.data ? list_key(accountId, filter) : null,
    async () => senders_loaded(await list_senders(sender_query(accountId, filter))),
    alerts,
  );
  const rows = useRowAction<string, SenderAction>(alerts);
  const [target, setTarget] = useState<SenderEntry | null>(null);
  const page = list.data;

  async function finish(outcome: Outcome): Promise<void> {
    await list.reload();
    alerts.show(outcome);
  }

  /** One row action: clear the alerts, call, judge the answer, reload; "Netzwerkfehler." without an answer. */
  function act(s: SenderEntry, kind: SenderAction, call: () => Promise<ServiceResponse>, judge: (res: ServiceResponse) => Outcome): void {
    void rows.run(s.from_addr_lc, kind, {
      call,
      done: (res) => finish(judge(res)),
    });
  }

  async function block(s: SenderEntry): Promise<void> {
    if (!(await ask(block_question(s), { action: 'Blocken' }))) return;
    act(s, 'block', () => block_sender(s.from_addr), (res) => sender_block_outcome(res, s.from_addr));
  }

  async function allow(s: SenderEntry): Promise<void> {
    if (!(await ask(allow_question(s), { action: 'Erlauben' }))) return;
    act(s, 'allow', () => create_rule(allow_rule(s)), (res) => allow_outcome(res, s.from_addr));
  }

  async function lift(s: SenderEntry, kind: LiftKind): Promise<void> {
    const id = lift_rule_id(s, kind);
    if (id === null) {
      void finish({ ok: false, text: NO_RULE_ERROR });
      return;
    }
    if (!(await ask(lift_question(s, kind), { action: 'Aufheben' }))) return;
    act(s, 'undo', () => delete_rule(id), (res) => lift_outcome(res, s.from_addr, kind));
  }

  function destroy(): void {
    const s = target;
    if (!s) return;
    setTarget(null);
    act(s, 'purge', () => purge_sender(s.from_addr), (res) => purge_outcome(res, s.from_addr));
  }

  const set = (change: Partial<SenderFilter>) => setFilter((f) => ({ ...f, ...change }));

  let body: JSX.Element;
  if (!page) {
    body = <LoadingBlock text="Lade Absender …" />;
  } else if (page.items.length === 0) {
    body = (
      <EmptyBlock icon="👤">
        <div>{EMPTY_TEXT}</div>
      </EmptyBlock>
    );
  } else {
    body = (
      <div class="kv-card-list">
        {page.items.map((s) => (
          <SenderRow
            key={s.from_addr_lc}
            sender={s}
            busy={rows.busy(s.from_addr_lc)}
            onBlock={() => block(s)}
            onAllow={() => allow(s)}
            onLift={(kind) => lift(s, kind)}
            onDestroy={() => setTarget(s)}
          />
        ))}
      </div>
    );
  }

  return (
    <div>
      <ListHead title="Absender" count={page ? count_head(page) : null} canReload={!!page} onReload={() => void list.reload()} />

      <Card class="kv-snd-filter">
        <Input
          type="search"
          class="kv-snd-search"
          placeholder="Suche (Betreff / Absender)"
          aria-label="Suche (Betreff / Absender)"
          value={filter.search}
          onInput={(e) => set({ search: (e.currentTarget as HTMLInputElement).value })}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void list.reload();
          }}
        />
        <Select
          class="kv-snd-verdict"
          aria-label="Verdict-Filter"
          value={filter.verdict}
          onChange={(e) => set({ verdict: verdict_choice((e.currentTarget as HTMLSelectElement).value) })}
        >
          {VERDICT_CHOICES.map((c) => (
            <option key={c.value} value={c.value}>
              {c.text}
            </option>
          ))}
        </Select>
        <label class="kv-snd-only">
          <input
            type="checkbox"
            checked={filter.newsletters_only}
            onChange={(e) => set({ newsletters_only: (e.currentTarget as HTMLInputElement).checked })}
          />
          nur Newsletter
        </label>
      </Card>

      <AlertLines notice={alerts.notice} error={alerts.error} class="kv-view-alerts" />

      {body}

      {target ? <PurgeDialog sender={target} onCancel={() => setTarget(null)} onConfirm={destroy} /> : null}
    </div>
  );
}

interface RowProps {
  sender: SenderEntry;
  busy: SenderAction | null;
  onBlock: () => void;
  onAllow: () => void;
  onLift: (kind: LiftKind) => void;
  onDestroy: () => void;
}

function SenderRow({ sender, busy, onBlock, onAllow, onLift, onDestroy }: RowProps) {
  const name = display_name(sender);
  const subject = subject_line(sender);
  const [blockButton, allowButton] = rule_buttons(sender);
  const off = busy !== null;
  const ruleButton = (b: RowButton, lift: LiftKind, run: () => void) => (
    <Button
      class={b.does === 'allow' ? `${tone_class('ok')} kv-tone-text` : undefined}
      title={b.title}
      disabled={off || b.blocked_by_other}
      busy={shows_busy(b.does, busy)}
      onClick={b.does === 'lift' ? () => onLift(lift) : run}
    >
      {b.label}
    </Button>
  );
  return (
    <article
      class="kv-msg"
      data-from={sender.from_addr_lc}
      aria-label={row_name(name, sender.from_addr, [...sender_badges(sender).map((b) => b.text), subject])}
    >
      <Avatar name={name} />
      <div class="kv-msg-main">
        <div class="kv-msg-from">
          <span class="kv-msg-name">{name}</span>
          {sender_badges(sender).map((b) => (
            <Badge key={b.text} tone={b.tone} dot>
              {b.text}
            </Badge>
          ))}
        </div>
        <div class="kv-msg-subject kv-mono">{sender.from_addr}</div>
        <div class="kv-snd-facts">
          {sender_facts(sender).map((f, i) => (
            <span key={i} class={f.tone ? cx(tone_class(f.tone), 'kv-tone-text') : undefined}>
              {f.text}
            </span>
          ))}
        </div>
        {subject !== null ? <div class="kv-snd-subject">{subject}</div> : null}
      </div>
      <div class="kv-snd-buttons">
        {ruleButton(blockButton, 'block', onBlock)}
        {ruleButton(allowButton, 'allow', onAllow)}
        <DangerButton
          title="Alle Mails dieses Senders per IMAP EXPUNGE endgültig löschen"
          disabled={off}
          busy={busy === 'purge'}
          onClick={onDestroy}
        >
          Vernichten
        </DangerButton>
      </div>
    </article>
  );
}

function PurgeDialog(props: { sender: SenderEntry; onCancel: () => void; onConfirm: () => void }) {
  const [understood, setUnderstood] = useState(false);
  const s = purge_sentence(props.sender);
  return (
    <Dialog labelledBy="kv-purge-title" onCancel={props.onCancel}>
      <h2 class="kv-title kv-dialog-title" id="kv-purge-title">
        {purge_title(props.sender)}
      </h2>
      <p class="kv-dialog-text">
        {s.before}
        <strong class="kv-mono kv-purge-addr">{props.sender.from_addr}</strong>
        {s.middle}
        <strong>{s.strong}</strong>
        {s.after}
      </p>
      <label class="kv-purge-check">
        <input
          type="checkbox"
          data-autofocus
          checked={understood}
          onChange={(e) => setUnderstood((e.currentTarget as HTMLInputElement).checked)}
        />
        {PURGE_CHECK_LABEL}
      </label>
      <div class="kv-dialog-actions">
        <Button onClick={props.onCancel}>Abbrechen</Button>
        <DangerButton disabled={!understood} onClick={() => understood && props.onConfirm()}>
          Vernichten
        </DangerButton>
      </div>
    </Dialog>
  );
}
