// The rules view: the customer's allow and deny rules, a form for a new one, and deletion. Rules
// belong to the customer, not to a mailbox, so the view has no mailbox choice. Built anew each time
// the root shows it.
import { useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { create_rule, delete_rule, list_rules } from '../core/api';
import { row_name } from '../core/format';
import { useAction, useAlerts, useLoad, useRowAction, useUnsavedInput } from '../core/hooks';
import type { MatchType, Rule, RuleKind } from '../core/records';
import { Alert, Badge, Button, Card, EmptyBlock, Field, Input, LoadingBlock, Select, AlertLines, ListHead, ask } from '../ui';
import {
  action_info,
  after_create,
  create_body,
  create_outcome,
  CREATE_NETWORK_ERROR,
  delete_confirm_text,
  delete_outcome,
  DELETE_NETWORK_ERROR,
  EMPTY_FORM,
  EMPTY_PATTERN_TEXT,
  has_pattern,
  match_type_info,
  MATCH_TYPES,
  NOTE_MAX,
  PURGE_BADGE,
  PURGE_BADGE_TITLE,
  PURGE_WARNING,
  RULE_ACTIONS,
  RULE_KINDS,
  rule_row,
  rule_sections,
  rules_count_text,
  rules_loaded,
  shows_action,
  with_kind,
  with_match_type,
  with_note,
  type RuleAction,
  type RuleForm,
} from './rules_logic';

const value_of = (e: Event) => (e.currentTarget as HTMLInputElement | HTMLSelectElement).value;

export function RulesView() {
  const alerts = useAlerts();
  const rules = useLoad('rules', async () => rules_loaded(await list_rules()), alerts);
  const creating = useAction<'create'>(alerts);
  const deleting = useRowAction<number, 'delete'>(alerts);
  const [form, setForm] = useState<RuleForm>(EMPTY_FORM);
  const list = rules.data;
  useUnsavedInput(form.pattern !== '' || form.note !== '');

  function create(e: Event): void {
    e.preventDefault();
    if (creating.is_busy()) return;
    if (!has_pattern(form)) {
      alerts.set_error(EMPTY_PATTERN_TEXT);
      return;
    }
    const body = create_body(form);
    void creating.run('create', {
      call: () => create_rule(body),
      done: async (res) => {
        const outcome = create_outcome(res, body);
        if (outcome.ok) {
          setForm(after_create);
          // The reload clears the error alert as it starts; the answer's text goes up once it ends.
          await rules.reload();
        }
        alerts.show(outcome);
      },
      failed: () => alerts.set_error(CREATE_NETWORK_ERROR),
    });
  }

  async function remove(rule: Rule): Promise<void> {
    if (deleting.busy(rule.id)) return;
    if (!(await ask(delete_confirm_text(rule), { action: 'Löschen', destructive: true }))) return;
    void deleting.run(rule.id, 'delete', {
      call: () => delete_rule(rule.id),
      done: async (res) => {
        const { outcome, reload } = delete_outcome(res);
        if (reload) await rules.reload();
        alerts.show(outcome);
      },
      failed: () => alerts.set_error(DELETE_NETWORK_ERROR),
    });
  }

  let body: JSX.Element;
  if (list === null) {
    body = <LoadingBlock text="Lade Regeln …" />;
  } else if (list.length === 0) {
    body = (
      <EmptyBlock icon="📋">
        <div>Noch keine eigenen Regeln.</div>
        <div class="kv-subtle kv-rule-empty-hint">
          Kivora scannt trotzdem nach Phishing — die Regeln überschreiben nur das Scan-Ergebnis.
        </div>
      </EmptyBlock>
    );
  } else {
    body = (
      <div class="kv-rule-sections">
        {rule_sections(list).map((s) => (
          <section key={s.kind} class="kv-rule-section" aria-label={s.label}>
            <div class="kv-rule-section-head">
              <h2 class="kv-h2">{s.label}</h2>
              <span class="kv-subtle kv-rule-section-hint">{s.hint}</span>
            </div>
            <div class="kv-card-list">
              {s.rules.map((r) => (
                <RuleRow key={r.id} rule={r} busy={deleting.busy(r.id) !== null} onDelete={() => remove(r)} />
              ))}
            </div>
          </section>
        ))}
      </div>
    );
  }

  return (
    <div>
      <ListHead title="Regeln" count={list !== null ? rules_count_text(list) : null} canReload={list !== null && creating.busy === null} onReload={() => void rules.reload()} />

      <NewRuleForm form={form} setForm={setForm} busy={creating.busy !== null} onSubmit={create} />

      <AlertLines notice={alerts.notice} error={alerts.error} class="kv-view-alerts" />

      {body}
    </div>
  );
}

function NewRuleForm(props: { form: RuleForm; setForm: (f: (old: RuleForm) => RuleForm) => void; busy: boolean; onSubmit: (e: Event) => void }) {
  const { form, setForm, busy } = props;
  const type = match_type_info(form.match_type);
  return (
    <Card class="kv-rule-form">
      <form onSubmit={props.onSubmit} noValidate>
        <h2 class="kv-h2 kv-rule-form-title">Neue Regel</h2>
        <div class="kv-rule-fields">
          <div class="kv-rule-pair">
            <Field label="Art" for="kv-rule-kind">
              <Select id="kv-rule-kind" value={form.kind} onChange={(e) => setForm((f) => with_kind(f, value_of(e) as RuleKind))}>
                {RULE_KINDS.map((k) => (
                  <option key={k.kind} value={k.kind}>
                    {k.option}
                  </option>
                ))}
              </Select>
            </Field>
            <Field label="Woran erkennen?" for="kv-rule-type">
              <Select
                id="kv-rule-type"
                value={form.match_type}
                onChange={(e) => setForm((f) => with_match_type(f, value_of(e) as MatchType))}
              >
                {MATCH_TYPES.map((t) => (
                  <option key={t.match_type} value={t.match_type}>
                    {t.option}
                  </option>
                ))}
              </Select>
            </Field>
          </div>

          {shows_action(form) ? (
            <Field label="Aktion bei Treffer" for="kv-rule-action">
              <Select
                id="kv-rule-action"
                value={form.action}
                aria-describedby="kv-rule-action-hint"
                onChange={(e) => setForm((f) => ({ ...f, action: value_of(e) as RuleAction }))}
              >
                {RULE_ACTIONS.map((a) => (
                  <option key={a.action} value={a.action}>
                    {a.option}
                  </option>
                ))}
              </Select>
              <div id="kv-rule-action-hint" class="kv-subtle kv-rule-hint">
                {action_info(form.action).hint}
              </div>
              {form.action === 'purge' ? (
                <div class="kv-rule-warning">
                  <Alert variant="error">{PURGE_WARNING}</Alert>
                </div>
              ) : null}
            </Field>
          ) : null}

          <Field
            label={
              <>
                {'Muster '}
                <span class="kv-subtle kv-rule-help">— {type.help}</span>
              </>
            }
            for="kv-rule-pattern"
          >
            <Input
              id="kv-rule-pattern"
              type="text"
              required
              autoComplete="off"
              spellcheck={false}
              placeholder={type.placeholder}
              value={form.pattern}
              onInput={(e) => {
                const pattern = value_of(e);
                setForm((f) => ({ ...f, pattern }));
              }}
            />
          </Field>

          <Field label="Notiz (optional)" for="kv-rule-note">
            <Input
              id="kv-rule-note"
              type="text"
              maxLength={NOTE_MAX}
              autoComplete="off"
              placeholder={'z.B. „Newsletter vom Sportverein"'}
              value={form.note}
              onInput={(e) => {
                const note = value_of(e);
                setForm((f) => with_note(f, note));
              }}
            />
          </Field>

          <div class="kv-rule-submit">
            <Button type="submit" variant="primary" busy={busy} busyText="Lege an …" disabled={!has_pattern(form)}>
              Regel anlegen
            </Button>
          </div>
        </div>
      </form>
    </Card>
  );
}

function RuleRow(props: { rule: Rule; busy: boolean; onDelete: () => void }) {
  const { rule, busy } = props;
  const row = rule_row(rule);
  return (
    <article
      class="kv-msg kv-rule-row"
      data-rule-id={rule.id}
      aria-label={row_name(`${row.kind_label} · ${row.type_label}`, rule.pattern, [row.purge && PURGE_BADGE, rule.note])}
    >
      <div class="kv-msg-main">
        <div class="kv-msg-from">
          <Badge tone={row.tone} dot>
            {row.kind_label}
          </Badge>
          <span class="kv-subtle kv-rule-type">{row.type_label}</span>
          {row.purge ? (
            <Badge tone="dangerous" title={PURGE_BADGE_TITLE}>
              {PURGE_BADGE}
            </Badge>
          ) : null}
        </div>
        <div class="kv-rule-pattern">{rule.pattern}</div>
        {rule.note ? <div class="kv-muted kv-rule-note">{rule.note}</div> : null}
        <div class="kv-subtle kv-rule-date">{row.created}</div>
      </div>
      <Button class="kv-rule-delete" title="Regel löschen" busy={busy} busyText="…" onClick={props.onDelete}>
        Löschen
      </Button>
    </article>
  );
}
