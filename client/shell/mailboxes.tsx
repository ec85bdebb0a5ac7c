// Mailbox management: the list of connected mailboxes with their state and row actions, the
// wizard to add one, and the edit form of one mailbox. The view switches between these faces
// itself; the list's data and texts stay while another face is shown.
import { useEffect, useState } from 'preact/hooks';
import { delete_account, get_account, list_accounts, pull_account, test_account, update_account } from '../core/api';
import { useAction, useAlerts, useLoad, useRowAction, useUnsavedInput, type Alerts, type Loaded } from '../core/hooks';
import { body_field, is_object, list_answered, read_account, read_list, server_error_text, succeeded, type Account } from '../core/records';
import { ask, ListHead, Alert, Badge, Button, Card, EmptyBlock, Field, Input, LoadingBlock } from '../ui';
import {
  ADD_TITLE,
  aq_badge,
  connection_line,
  count_text,
  delete_error,
  delete_outcome,
  DISCONNECTED_HINT,
  display_name,
  edit_changes,
  edit_delete_question,
  edit_fields,
  edit_footer,
  edit_test_outcome,
  is_connected,
  last_test,
  list_delete_question,
  NOT_FOUND_TEXT,
  preset_active,
  preset_text,
  PRESETS,
  pull_outcome,
  row_test_outcome,
  save_outcome,
  saved_item,
  sign_in_method,
  status_badge,
  type EditFields,
  type RowKind,
} from './mailboxes_logic';
import { Hint } from './auth_card';
import { MailboxWizard } from './wizard';
import { ServerFields } from './server_fields';

type Face = { name: 'list' } | { name: 'add' } | { name: 'edit'; id: number };

async function load_list(): Promise<Loaded<Account[]>> {
  const res = await list_accounts();
  // A failed reload keeps the list as it was.
  if (!list_answered(res)) return { error: server_error_text(res) };
  return { data: read_list(res.body, read_account).items };
}

/**
 * The list's texts: a reload after a row action must leave that action's error in place, so
 * loads never clear the error themselves; the list clears it where a load starts afresh.
 */
function keeping_error(alerts: Alerts): Alerts {
  return { ...alerts, set_error: (text) => (text === null ? undefined : alerts.set_error(text)) };
}

export function MailboxesView() {
  const alerts = useAlerts();
  const list = useLoad('accounts', load_list, keeping_error(alerts));
  const [face, setFace] = useState<Face>({ name: 'list' });

  // The list's alerts belong to its own row actions: none of them is still news when it shows again.
  function back_to_list(): void {
    setFace({ name: 'list' });
    alerts.clear();
    void list.reload();
  }

  if (face.name === 'add') return <MailboxWizard title={ADD_TITLE} onDone={back_to_list} onSkip={back_to_list} />;
  if (face.name === 'edit') return <MailboxEdit key={face.id} id={face.id} onBack={back_to_list} />;
  return (
    <MailboxList
      accounts={list.data}
      alerts={alerts}
      onReload={() => {
        alerts.set_error(null);
        void list.reload();
      }}
      reload={list.reload}
      onAdd={() => setFace({ name: 'add' })}
      onEdit={(id) => setFace({ name: 'edit', id })}
    />
  );
}

// --- list face --------------------------------------------------------------------------------

function MailboxList(props: {
  accounts: Account[] | null;
  alerts: Alerts;
  onReload: () => void;
  reload: () => Promise<void>;
  onAdd: () => void;
  onEdit: (id: number) => void;
}) {
  const { accounts, alerts } = props;
  const rows = useRowAction<number, RowKind>(alerts);

  async function act(a: Account, kind: RowKind): Promise<void> {
    const name = display_name(a);
    if (rows.busy(a.id) !== null) return;
    if (kind === 'delete' && !(await ask(list_delete_question(name), { action: 'Löschen', destructive: true }))) return;
    const calls = { pull: pull_account, test: test_account, delete: delete_account };
    const outcomes = { pull: pull_outcome, test: row_test_outcome, delete: delete_outcome };
    void rows.run(a.id, kind, {
      call: () => calls[kind](a.id),
      done: (res) => {
        alerts.show(outcomes[kind](name, res));
        return props.reload();
      },
    });
  }

  let body;
  if (accounts === null) {
    body = <LoadingBlock />;
  } else if (accounts.length === 0) {
    body = (
      <EmptyBlock icon="📬">
        <div>Noch kein Postfach verbunden.</div>
        <div class="kv-subtle kv-mb-empty-hint">Klick oben rechts auf „+ Neues Postfach", um dein erstes Konto einzurichten.</div>
      </EmptyBlock>
    );
  } else {
    body = (
      <div class="kv-card-list">
        {accounts.map((a) => (
          <MailboxRow key={a.id} account={a} busy={rows.busy(a.id)} onAct={(kind) => act(a, kind)} onEdit={() => props.onEdit(a.id)} />
        ))}
      </div>
    );
  }

  return (
    <div>
      <ListHead title="Postfächer" count={accounts !== null ? count_text(accounts) : null} canReload={accounts !== null} onReload={props.onReload}>
        <Button variant="primary" onClick={props.onAdd}>
          + Neues Postfach
        </Button>
      </ListHead>
      {alerts.notice ? (
        <div class="kv-mb-alert">
          <Alert variant="success">{alerts.notice}</Alert>
        </div>
      ) : null}
      {alerts.error ? (
        <div class="kv-mb-alert">
          <Alert variant="error">{alerts.error}</Alert>
        </div>
      ) : null}
      {body}
    </div>
  );
}

const TEST_CLASS = { ok: 'kv-mb-test-ok', err: 'kv-mb-test-err', subtle: '' } as const;

function MailboxRow(props: { account: Account; busy: RowKind | null; onAct: (kind: RowKind) => void; onEdit: () => void }) {
  const { account: a, busy } = props;
  const badge = status_badge(a.status);
  const aq = aq_badge(a);
  const test = last_test(a);
  const action = (kind: RowKind, label: string, title: string, klass?: string) => (
    <Button class={klass} title={title} busy={busy === kind} busyText="…" disabled={busy !== null} onClick={() => props.onAct(kind)}>
      {label}
    </Button>
  );
  return (
    <div class="kv-msg kv-mb-row" data-account-id={a.id}>
      <div class="kv-msg-main">
        <div class="kv-msg-from kv-mb-name">
          <span class="kv-mb-title">{display_name(a)}</span>
          <Badge tone={badge.tone} dot>
            {badge.label}
          </Badge>
          {aq ? (
            <Badge tone="neutral" dot title="Auto-Quarantäne ab diesem Score">
              {aq}
            </Badge>
          ) : null}
        </div>
        <div class="kv-mb-conn" title={connection_line(a)}>
          {connection_line(a)}
        </div>
        <div class="kv-mb-facts">
          <span>{sign_in_method(a)}</span>
          <span>Ordner: {a.folder}</span>
          {test ? <span class={TEST_CLASS[test.tone]}>{test.text}</span> : null}
        </div>
      </div>
      {is_connected(a) ? (
        <div class="kv-mb-buttons">
          <div class="kv-mb-button-row">
            {action('pull', '↓ Abholen', 'Neue Mails jetzt abholen')}
            {action('test', 'Test', 'IMAP-Verbindung testen')}
          </div>
          <div class="kv-mb-button-row">
            <Button title="Einstellungen bearbeiten" disabled={busy !== null} onClick={props.onEdit}>
              Bearbeiten
            </Button>
            {action('delete', 'Löschen', 'Postfach löschen', 'kv-mb-danger')}
          </div>
        </div>
      ) : (
        <div class="kv-mb-buttons kv-subtle kv-mb-gone">{DISCONNECTED_HINT}</div>
      )}
    </div>
  );
}

// --- edit face --------------------------------------------------------------------------------

async function load_account(id: number): Promise<Loaded<Account>> {
  const res = await get_account(id);
  const item = body_field(res.body, 'item');
  if (res.status !== 200 || !is_object(item)) return { error: NOT_FOUND_TEXT };
  return { data: read_account(item) };
}

type EditKind = 'save' | 'test' | 'delete';

function MailboxEdit(props: { id: number; onBack: () => void }) {
  const alerts = useAlerts();
  const loaded = useLoad(props.id, () => load_account(props.id), alerts);
  const runner = useAction<EditKind>(alerts);
  const [fields, setFields] = useState<EditFields | null>(null);
  const account = loaded.data;

  // The form is filled once, when the mailbox has loaded; a save does not fill it again.
  useEffect(() => {
    if (account && fields === null) setFields(edit_fields(account));
  }, [account]);

  const busy = runner.busy !== null;
  const set = (patch: Partial<EditFields>) => setFields((f) => f && { ...f, ...patch });
  useUnsavedInput(fields !== null && !!account && JSON.stringify(fields) !== JSON.stringify(edit_fields(account)));

  function save(): void {
    if (!fields || busy) return;
    const changes = edit_changes(fields);
    void runner.run('save', {
      call: () => update_account(props.id, changes),
      done: (res) => {
        const outcome = save_outcome(res);
        alerts.show(outcome);
        if (!outcome.ok) return;
        set({ password: '' });
        const item = saved_item(res);
        if (item) loaded.set(() => read_account(item));
      },
    });
  }

  function test(): void {
    if (busy) return;
    void runner.run('test', {
      call: () => test_account(props.id),
      done: (res) => alerts.show(edit_test_outcome(res)),
    });
  }

  async function remove(): Promise<void> {
    if (!fields || busy || !(await ask(edit_delete_question(fields.label, fields.host), { action: 'Löschen', destructive: true }))) return;
    void runner.run('delete', {
      call: () => delete_account(props.id),
      done: (res) => (succeeded(res) ? props.onBack() : alerts.set_error(delete_error(res))),
    });
  }

  let body;
  if (loaded.loading) {
    body = <LoadingBlock />;
  } else if (!account || !fields) {
    body = alerts.error ? <Alert variant="error">{alerts.error}</Alert> : null;
  } else {
    body = (
      <>
        <Card class="kv-mb-edit">
          <EditForm
            account={account}
            fields={fields}
            set={set}
            busy={runner.busy}
            notice={alerts.notice}
            error={alerts.error}
            onSave={save}
            onTest={test}
            onDelete={remove}
          />
        </Card>
        <div class="kv-mb-footer">{edit_footer(account)}</div>
      </>
    );
  }

  return (
    <div>
      <div class="kv-page-head kv-mb-edit-head">
        <Button variant="ghost" disabled={busy} onClick={props.onBack}>
          ← Zurück
        </Button>
        <h1 class="kv-title">Postfach bearbeiten</h1>
      </div>
      {body}
    </div>
  );
}

function EditForm(props: {
  account: Account;
  fields: EditFields;
  set: (patch: Partial<EditFields>) => void;
  busy: EditKind | null;
  notice: string | null;
  error: string | null;
  onSave: () => void;
  onTest: () => void;
  onDelete: () => void;
}) {
  const { account, fields: f, set, busy } = props;
  return (
    <form
      noValidate
      class="kv-mb-form"
      onSubmit={(e) => {
        e.preventDefault();
        props.onSave();
      }}
    >
      <div class="kv-mb-cols kv-mb-cols-2">
        <Field label="Bezeichnung" for="kv-edit-label">
          <Input id="kv-edit-label" type="text" placeholder="z.B. Privat" value={f.label} onInput={(e) => set({ label: e.currentTarget.value })} />
        </Field>
        <Field label="Nutzer (nicht änderbar)" for="kv-edit-username">
          <Input id="kv-edit-username" class="kv-mb-readonly" type="text" value={account.username} disabled />
        </Field>
      </div>
      <ServerFields idPrefix="kv-edit" class="kv-mb-cols kv-mb-cols-server" value={f} onChange={set} />
      <Field
        label={
          <>
            Passwort <Hint>— leer lassen, wenn unverändert</Hint>
          </>
        }
        for="kv-edit-pw"
      >
        <Input
          id="kv-edit-pw"
          type="password"
          autoComplete="new-password"
          placeholder={account.has_password ? '••••••••' : 'Passwort setzen'}
          value={f.password}
          onInput={(e) => set({ password: e.currentTarget.value })}
        />
      </Field>
      <Field
        label={
          <>
            Auto-Quarantäne ab Score
            <Hint> — Mails ab dieser Punktzahl werden ohne Nachfrage in den Quarantäne-Ordner verschoben (24h widerrufbar)</Hint>
          </>
        }
        for="kv-edit-aq"
      >
        <div class="kv-mb-aq">
          <div class="kv-mb-presets" role="group" aria-label="Voreinstellungen">
            {PRESETS.map((p) => {
              const on = preset_active(p, f.threshold);
              return (
                <Button
                  key={p.label}
                  class="kv-mb-preset"
                  variant={on ? 'primary' : 'default'}
                  title={p.title}
                  aria-pressed={on ? 'true' : 'false'}
                  onClick={() => set({ threshold: preset_text(p) })}
                >
                  {p.label}
                  {p.score !== null ? <span class="kv-mb-preset-score"> ({p.score})</span> : null}
                </Button>
              );
            })}
          </div>
          <Input
            id="kv-edit-aq"
            type="number"
            min={0}
            max={100}
            placeholder="z.B. 80 — oder einen Preset oben klicken"
            value={f.threshold}
            onInput={(e) => set({ threshold: e.currentTarget.value })}
          />
        </div>
      </Field>
      <Field label="Quarantäne-Ordner" for="kv-edit-qf">
        <Input
          id="kv-edit-qf"
          type="text"
          placeholder="z.B. Kivora/Quarantäne"
          value={f.quarantine_folder}
          onInput={(e) => set({ quarantine_folder: e.currentTarget.value })}
        />
      </Field>
      {props.notice ? <Alert variant="success">{props.notice}</Alert> : null}
      {props.error ? <Alert variant="error">{props.error}</Alert> : null}
      <div class="kv-mb-edit-buttons">
        <Button busy={busy === 'test'} busyText="Teste …" disabled={busy !== null} onClick={props.onTest}>
          Verbindung testen
        </Button>
        <span class="kv-grow" />
        <Button class="kv-mb-danger" busy={busy === 'delete'} busyText="Lösche …" disabled={busy !== null} onClick={props.onDelete}>
          Postfach löschen
        </Button>
        <Button type="submit" variant="primary" busy={busy === 'save'} busyText="Speichere …" disabled={busy !== null}>
          Speichern
        </Button>
      </div>
    </form>
  );
}
