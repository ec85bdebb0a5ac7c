// The message detail: one scanned mail, why it was judged so, and the few actions that matter.
import { useEffect, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { create_rule, get_message, purge_message, quarantine_message, rescan_message, send_llm_feedback } from '../core/api';
import { TEXTS } from '../core/common';
import { format_time, sender_name } from '../core/format';
import { useAction, useAlerts, useLoad, type Loaded } from '../core/hooks';
import { is_back_key, useDocumentKeydown } from '../core/keys';
import { adopt_active_account_id } from '../core/settings';
import { is_quarantined, succeeded, type Message, type ServiceResponse } from '../core/records';
import { open_address } from '../core/host';
import { Alert, Avatar, Button, Card, cx, LoadingBlock, ask } from '../ui';
import { tone_class } from '../theme/looks';
import {
  action_error_text,
  ai_card,
  campaign_url,
  fact_chips,
  feedback_of,
  header_time,
  plan_rule,
  PURGE_CONFIRM,
  quarantine_error_text,
  reason_chip,
  record_outcome,
  RESCAN_NETWORK_ERROR,
  rescan_outcome,
  rule_note,
  rule_outcome,
  shown_score,
  suggestion_of,
  suggestion_outcome,
  verdict_case,
} from './detail_logic';
import type { FactChip, ReasonChip, RuleButton, Thumbs, Tone } from './detail_logic';

export interface MessageDetailProps {
  messageId: number;
  /** "← Zurück": the root shows the inbox list. */
  onBack: () => void;
  /** The message was quarantined or purged: the root shows a freshly loaded inbox list. */
  onGone: () => void;
}

type BusyAction = 'quarantine' | 'rescan' | 'purge' | 'suggestion' | RuleButton;

/** The record shown and the user's thumbs on its AI assessment (taken from the record when it opens). */
interface Shown {
  message: Message;
  feedback: Thumbs | null;
}

async function load_message(id: number): Promise<Loaded<Shown>> {
  const outcome = record_outcome(await get_message(id));
  if ('error' in outcome) return { error: outcome.error };
  // Opened from a notification, the message may live in another mailbox: the way back leads there.
  const mailbox = outcome.message.account_id;
  if (mailbox !== null) adopt_active_account_id(mailbox).catch(() => undefined);
  return { data: { message: outcome.message, feedback: feedback_of(outcome.message) } };
}

export function MessageDetail({ messageId, onBack, onGone }: MessageDetailProps) {
  const alerts = useAlerts();
  const shown = useLoad(messageId, () => load_message(messageId), alerts);
  const actions = useAction<BusyAction>(alerts);
  const [dismissed, setDismissed] = useState(false);
  const message = shown.data?.message ?? null;
  const feedback = shown.data?.feedback ?? null;
  const busy = actions.busy;

  // Escape or Backspace: back to the inbox, as "← Zurück" (not while an action runs).
  useDocumentKeydown((e) => {
    if (!is_back_key(e) || actions.is_busy()) return;
    e.preventDefault();
    onBack();
  });

  /** Quarantine and purge: a success leaves the view, a failure names the reason. */
  function remove(kind: 'quarantine' | 'purge', call: () => Promise<ServiceResponse>, failure: (res: ServiceResponse) => string) {
    void actions.run(kind, {
      call,
      done: (res) => (succeeded(res) ? onGone() : alerts.set_error(failure(res))),
    });
  }

  const quarantine = () => remove('quarantine', () => quarantine_message(messageId), quarantine_error_text);

  async function purge() {
    if (actions.is_busy() || !(await ask(PURGE_CONFIRM, { action: 'Endgültig löschen', destructive: true }))) return;
    remove('purge', () => purge_message(messageId), action_error_text);
  }

  function rescan() {
    void actions.run('rescan', {
      call: () => rescan_message(messageId),
      done: (res) => {
        const outcome = rescan_outcome(res);
        if ('error' in outcome) return alerts.set_error(outcome.error);
        shown.set((s) => s && { ...s, message: outcome.item });
        alerts.set_notice('Neu gescannt.');
      },
      failed: () => alerts.set_error(RESCAN_NETWORK_ERROR),
    });
  }

  async function make_rule(button: RuleButton) {
    if (actions.is_busy() || !message) return;
    const plan = plan_rule(button, message.from_addr);
    if (!plan.ok) return alerts.set_error(plan.error);
    if (!(await ask(plan.confirm, { action: plan.kind === 'whitelist' ? 'Erlauben' : 'Blocken' }))) return;
    void actions.run(button, {
      call: () => create_rule({ kind: plan.kind, match_type: plan.match_type, pattern: plan.pattern, note: rule_note(messageId) }),
      done: (res) => alerts.show(rule_outcome(res, plan)),
    });
  }

  function apply_suggestion() {
    const s = message ? suggestion_of(message) : null;
    if (!s) return;
    void actions.run('suggestion', {
      call: () => create_rule({ kind: s.kind as 'whitelist' | 'blacklist', match_type: 'from_addr', pattern: s.from_addr }),
      done: (res) => {
        const outcome = suggestion_outcome(res, s);
        alerts.show(outcome);
        if (outcome.ok) shown.set((v) => v && { ...v, message: { ...v.message, sender_suggestion: null } });
      },
    });
  }

  function give_feedback(thumbs: Thumbs) {
    const previous = feedback;
    shown.set((v) => v && { ...v, feedback: thumbs });
    send_llm_feedback(messageId, thumbs).catch(() => shown.set((v) => v && { ...v, feedback: previous }));
  }

  return (
    <div>
      <div class="kv-page-head">
        <div class="kv-row">
          <Button variant="ghost" disabled={busy !== null} onClick={onBack}>
            ← Zurück
          </Button>
          <h1 class="kv-title">Nachricht</h1>
        </div>
      </div>
      {shown.loading ? (
        <LoadingBlock />
      ) : (
        <div class="kv-detail">
          {alerts.error ? <Alert variant="error">{alerts.error}</Alert> : null}
          {alerts.notice ? <Alert variant="success">{alerts.notice}</Alert> : null}
          {message ? (
            <>
              <VerdictCard msg={message} />
              <AiCardView msg={message} feedback={feedback} onFeedback={give_feedback} />
              {!dismissed && suggestion_of(message) ? (
                <SuggestionCard
                  msg={message}
                  busy={busy === 'suggestion'}
                  onApply={apply_suggestion}
                  onDismiss={() => setDismissed(true)}
                />
              ) : null}
              <HeaderCard msg={message} />
              <ReasonsCard msg={message} />
              {message.body_preview ? <PreviewCard text={message.body_preview} /> : null}
              <ActionBar
                msg={message}
                busy={busy}
                onRescan={rescan}
                onRule={make_rule}
                onQuarantine={quarantine}
                onPurge={purge}
              />
            </>
          ) : null}
        </div>
      )}
    </div>
  );
}

function VerdictCard({ msg }: { msg: Message }) {
  const look = verdict_case(msg);
  const score = shown_score(msg);
  return (
    <Card class={cx('kv-verdict-card', tone_class(look.tone))}>
      <div class="kv-verdict-row">
        <span aria-hidden="true" class="kv-verdict-icon">
          {look.icon}
        </span>
        <div class="kv-grow">
          <div class="kv-verdict-label">{look.label}</div>
          <div class="kv-subtle">
            {look.rated ? (
              <>
                Risikoscore <b class="kv-strong">{score === null ? '—' : score}</b> von 100
              </>
            ) : (
              'Diese Nachricht wurde noch nicht bewertet — klicke unten auf „↻ Erneut scannen" oder warte auf den nächsten Scan-Lauf.'
            )}
          </div>
        </div>
        {look.rated && score !== null ? <div class="kv-verdict-score">{score}</div> : null}
      </div>
      {look.rated && score !== null ? <ScoreBar score={score} /> : null}
    </Card>
  );
}

function ScoreBar({ score }: { score: number }) {
  // Start empty and grow on the next frame, so the first showing animates as a change does.
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const raf = (globalThis as { requestAnimationFrame?: (cb: () => void) => number }).requestAnimationFrame;
    if (!raf) {
      setWidth(score);
      return;
    }
    const id = raf(() => setWidth(score));
    return () => (globalThis as { cancelAnimationFrame?: (id: number) => void }).cancelAnimationFrame?.(id);
  }, [score]);
  // The width is the one value here that comes from the record, so it travels as a custom property.
  return (
    <div class="kv-score-bar" role="presentation" style={{ '--kv-score': `${width}%` }}>
      <div class="kv-score-fill" />
    </div>
  );
}

function AiCardView({ msg, feedback, onFeedback }: { msg: Message; feedback: Thumbs | null; onFeedback: (t: Thumbs) => void }) {
  const card = ai_card(msg);
  if (!card) return null;
  // Unchosen, the thumbs show only their icon; the name tells a screen reader what they mean.
  const thumb = (value: Thumbs, tone: Tone, chosen: string, label: string, name: string) => (
    <Button
      variant="ghost"
      aria-label={name}
      class={cx('kv-thumb', feedback === value && tone_class(tone))}
      disabled={feedback === value}
      aria-pressed={feedback === value ? 'true' : 'false'}
      onClick={() => onFeedback(value)}
    >
      {feedback === value ? chosen : label}
    </Button>
  );
  return (
    <Card class={cx('kv-ai-card kv-side-card', tone_class(card.tone))}>
      <div class="kv-side-row">
        <span aria-hidden="true" class="kv-side-icon">
          🧠
        </span>
        <div class="kv-grow">
          <div class="kv-side-title">KI-Bewertung · {card.points}/100</div>
          {card.bullets ? (
            <ul class="kv-ai-text">
              {card.bullets.map((b, i) => (
                <li key={i}>{b}</li>
              ))}
            </ul>
          ) : (
            <p class="kv-ai-text">{card.paragraph}</p>
          )}
          {card.cacheHit ? <div class="kv-subtle kv-note kv-ai-cache">💾 aus dem KI-Cache — kein erneuter Modell-Aufruf.</div> : null}
          <div class="kv-feedback">
            <span class="kv-subtle kv-small">Bewertung so richtig?</span>
            {thumb('up', 'ok', '👍 Passt', '👍 ', 'Passt')}
            {thumb('down', 'err', '👎 Daneben', '👎 ', 'Daneben')}
          </div>
        </div>
      </div>
    </Card>
  );
}

function SuggestionCard(props: { msg: Message; busy: boolean; onApply: () => void; onDismiss: () => void }) {
  const s = suggestion_of(props.msg);
  if (!s) return null;
  return (
    <Card class={cx('kv-suggestion-card kv-side-card', tone_class(s.safe ? 'ok' : 'err'))}>
      <div class="kv-side-row">
        <span aria-hidden="true" class="kv-side-icon">
          💡
        </span>
        <div class="kv-grow">
          <div class="kv-side-title">Kivora-Vorschlag</div>
          <div>{s.reason_text}</div>
          <div class="kv-subtle kv-note">Für {s.from_addr}</div>
        </div>
        <Button class="kv-tone-text" busy={props.busy} busyText="…" onClick={props.onApply}>
          {s.safe ? '✓ Als sicher merken' : '⛔ Absender blockieren'}
        </Button>
        <Button
          variant="ghost"
          aria-label="Vorschlag verwerfen"
          title="Vorschlag verwerfen (erscheint beim nächsten Öffnen wieder)"
          disabled={props.busy}
          onClick={props.onDismiss}
        >
          ×
        </Button>
      </div>
    </Card>
  );
}

function FactChipView({ chip, onCampaign }: { chip: FactChip; onCampaign: () => void }) {
  if (chip.tone === 'campaign') {
    return (
      <button type="button" class="kv-fact-chip kv-fact-chip--campaign kv-tone-muted" title={chip.title} onClick={onCampaign}>
        {chip.text}
      </button>
    );
  }
  return <span class={cx('kv-fact-chip', tone_class(chip.tone))}>{chip.text}</span>;
}

function HeaderCard({ msg }: { msg: Message }) {
  const name = sender_name(msg);
  const chips = fact_chips(msg, format_time(header_time(msg), 'datetime4'));
  const openCampaign = () => {
    if (msg.body_fingerprint) void open_address(campaign_url(msg.body_fingerprint));
  };
  return (
    <Card class="kv-header-card">
      <div class="kv-side-row kv-header-row">
        <Avatar name={name} size="lg" />
        <div class="kv-grow">
          <div class="kv-detail-name">{name}</div>
          {msg.from_name && msg.from_addr ? <div class="kv-subtle kv-small kv-detail-addr">{msg.from_addr}</div> : null}
          <div class="kv-detail-subject">{msg.subject ? msg.subject : <span class="kv-muted">{TEXTS.no_subject}</span>}</div>
          <div class="kv-chip-row kv-fact-chips">
            {chips.map((c, i) => (
              <FactChipView key={i} chip={c} onCampaign={openCampaign} />
            ))}
          </div>
        </div>
      </div>
    </Card>
  );
}

function ReasonChipView({ chip }: { chip: ReasonChip }) {
  if (chip.plain) return <span class="kv-reason-chip kv-tone-muted">{chip.text}</span>;
  return (
    <span class={cx('kv-reason-chip', tone_class(chip.tone), chip.help && 'is-help')} title={chip.title}>
      <span aria-hidden="true">{chip.icon}</span>
      <span class="kv-reason-label">{chip.label}</span>
      {chip.points ? <span class="kv-reason-points">{chip.points}</span> : null}
    </span>
  );
}

function ReasonsCard({ msg }: { msg: Message }) {
  const reasons = msg.scan_reasons;
  if (reasons.length === 0) return null;
  return (
    <Card class="kv-detail-card">
      <div class="kv-subtle kv-small kv-card-caption">Warum diese Bewertung?</div>
      <div class="kv-chip-row">
        {reasons.map((r, i) => (
          <ReasonChipView key={i} chip={reason_chip(r)} />
        ))}
      </div>
    </Card>
  );
}

function PreviewCard({ text }: { text: string }) {
  return (
    <Card class="kv-detail-card">
      <div class="kv-subtle kv-small kv-card-caption">Vorschau</div>
      <div class="kv-preview-text">{text}</div>
      <div class="kv-subtle kv-note kv-preview-note">Kivora speichert nur eine kurze Vorschau — den vollen Text siehst du in deinem Mailclient.</div>
    </Card>
  );
}

function Separator() {
  return <span aria-hidden="true" class="kv-sep" />;
}

function ActionBar(props: {
  msg: Message;
  busy: BusyAction | null;
  onRescan: () => void;
  onRule: (b: RuleButton) => void;
  onQuarantine: () => void;
  onPurge: () => void;
}) {
  const { msg, busy } = props;
  const any = busy !== null;
  const noSender = !msg.from_addr;
  const inQuarantine = is_quarantined(msg);
  const rule = (b: RuleButton, label: ComponentChildren, title: string, tone: Tone) => (
    <Button class={cx('kv-tone-text', tone_class(tone))} busy={busy === b} busyText="…" disabled={any || noSender} title={title} onClick={() => props.onRule(b)}>
      {label}
    </Button>
  );
  // Two groups that wrap as wholes: the destructive pair always stays together at the right.
  return (
    <Card class="kv-action-bar">
      <div class="kv-action-group">
        <Button
          busy={busy === 'rescan'}
          busyText="Scanne …"
          disabled={any}
          title="Diese Nachricht neu bewerten — nützlich nach Regel-Änderungen oder Kivora-Update"
          onClick={props.onRescan}
        >
          ↻ Erneut scannen
        </Button>
        <Separator />
        {rule('wl_addr', '✓ Absender', 'Whitelist-Regel für diesen Absender — künftige Mails immer als sauber durchlassen', 'ok')}
        {rule('wl_domain', '✓ Domain', 'Whitelist-Regel für die ganze Absender-Domain', 'ok')}
        <Separator />
        {rule('bl_addr', '⛔ Absender', 'Blacklist-Regel für diesen Absender anlegen', 'err')}
        {rule('bl_domain', '⛔ Domain', 'Blacklist-Regel für die ganze Absender-Domain anlegen', 'err')}
      </div>
      <div class="kv-action-group kv-action-end">
        <Button
          busy={busy === 'quarantine'}
          busyText="Verschiebe …"
          disabled={any || inQuarantine}
          title={inQuarantine ? 'Bereits in Quarantäne' : 'In den Kivora-Quarantäneordner verschieben (24h widerrufbar)'}
          onClick={props.onQuarantine}
        >
          🛡 In Quarantäne
        </Button>
        <Button variant="primary" class="kv-btn-danger" busy={busy === 'purge'} busyText="Lösche …" disabled={any} onClick={props.onPurge}>
          🗑 Endgültig löschen
        </Button>
      </div>
    </Card>
  );
}
