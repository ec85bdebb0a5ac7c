// The message detail: one scanned mail, why it was judged so, and the few actions that matter.
import { useEffect, useState } from 'preact/hooks';
import type { ComponentChildren, JSX } from 'preact';
import { create_rule, get_message, purge_message, quarantine_message, rescan_message, send_llm_feedback } from '../core/api';
import { format_time, sender_initials, sender_name, tone_colors } from '../core/format';
import { useAction, useAlerts, useLoad, type Loaded } from '../core/hooks';
import { is_quarantined, NETWORK_ERROR, succeeded, type Message, type ServiceResponse } from '../core/records';
import { open_address } from '../core/host';
import { Alert, Button, Card, LoadingBlock } from '../theme/components';
import { ask } from './confirm';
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
  return 'error' in outcome ? { error: outcome.error } : { data: { message: outcome.message, feedback: feedback_of(outcome.message) } };
}

const px = (n: number) => `${n}px`;

export function MessageDetail({ messageId, onBack, onGone }: MessageDetailProps) {
  const alerts = useAlerts();
  const shown = useLoad(messageId, () => load_message(messageId), alerts);
  const actions = useAction<BusyAction>();
  const [dismissed, setDismissed] = useState(false);
  const message = shown.data?.message ?? null;
  const feedback = shown.data?.feedback ?? null;
  const busy = actions.busy;

  /** Quarantine and purge: a success leaves the view, a failure names the reason. */
  function remove(kind: 'quarantine' | 'purge', call: () => Promise<ServiceResponse>, failure: (res: ServiceResponse) => string) {
    void actions.run(kind, {
      start: () => alerts.set_error(null),
      call,
      done: (res) => (succeeded(res) ? onGone() : alerts.set_error(failure(res))),
      failed: () => alerts.set_error(NETWORK_ERROR),
    });
  }

  const quarantine = () => remove('quarantine', () => quarantine_message(messageId), quarantine_error_text);

  function purge() {
    if (actions.is_busy() || !ask(PURGE_CONFIRM)) return;
    remove('purge', () => purge_message(messageId), action_error_text);
  }

  function rescan() {
    void actions.run('rescan', {
      start: alerts.clear,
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

  function make_rule(button: RuleButton) {
    if (actions.is_busy() || !message) return;
    const plan = plan_rule(button, message.from_addr);
    if (!plan.ok) return alerts.set_error(plan.error);
    if (!ask(plan.confirm)) return;
    void actions.run(button, {
      start: alerts.clear,
      call: () => create_rule({ kind: plan.kind, match_type: plan.match_type, pattern: plan.pattern, note: rule_note(messageId) }),
      done: (res) => alerts.show(rule_outcome(res, plan)),
      failed: () => alerts.set_error(NETWORK_ERROR),
    });
  }

  function apply_suggestion() {
    const s = message ? suggestion_of(message) : null;
    if (!s) return;
    void actions.run('suggestion', {
      start: () => alerts.set_error(null),
      call: () => create_rule({ kind: s.kind as 'whitelist' | 'blacklist', match_type: 'from_addr', pattern: s.from_addr }),
      done: (res) => {
        const outcome = suggestion_outcome(res, s);
        alerts.show(outcome);
        if (outcome.ok) shown.set((v) => v && { ...v, message: { ...v.message, sender_suggestion: null } });
      },
      failed: () => alerts.set_error(NETWORK_ERROR),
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
        <div class="kv-row" style={{ gap: px(8) }}>
          <Button variant="ghost" disabled={busy !== null} onClick={onBack}>
            ← Zurück
          </Button>
          <h1 class="kv-title">Nachricht</h1>
        </div>
      </div>
      {shown.loading ? (
        <LoadingBlock />
      ) : (
        <div class="kv-col" style={{ gap: px(12) }}>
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

function tone_style(tone: Tone): { color: string; background: string } {
  const t = tone_colors(tone);
  return { color: t.color, background: t.background };
}

function VerdictCard({ msg }: { msg: Message }) {
  const look = verdict_case(msg);
  const score = shown_score(msg);
  return (
    <Card
      class="kv-verdict-card"
      style={{
        padding: px(20),
        borderLeft: `4px solid ${look.color}`,
        background: `linear-gradient(90deg, ${look.background} 0%, var(--kv-surface) 60%)`,
      }}
    >
      <div class="kv-row" style={{ gap: px(14) }}>
        <span aria-hidden="true" style={{ fontSize: px(26), color: look.color, lineHeight: 1 }}>
          {look.icon}
        </span>
        <div class="kv-grow">
          <div style={{ fontSize: px(20), fontWeight: 700, color: look.color, lineHeight: 1.2 }}>{look.label}</div>
          <div class="kv-subtle">
            {look.rated ? (
              <>
                Risikoscore <b style={{ color: 'var(--kv-fg)' }}>{score === null ? '—' : score}</b> von 100
              </>
            ) : (
              'Diese Nachricht wurde noch nicht bewertet — klicke unten auf „↻ Erneut scannen" oder warte auf den nächsten Scan-Lauf.'
            )}
          </div>
        </div>
        {look.rated && score !== null ? (
          <div style={{ fontSize: px(32), fontWeight: 700, color: look.color, textAlign: 'right', minWidth: px(60), lineHeight: 1 }}>
            {score}
          </div>
        ) : null}
      </div>
      {look.rated && score !== null ? <ScoreBar score={score} color={look.color} /> : null}
    </Card>
  );
}

function ScoreBar({ score, color }: { score: number; color: string }) {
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
  return (
    <div
      class="kv-score-bar"
      role="presentation"
      style={{ height: px(6), borderRadius: px(3), background: 'var(--kv-surface-2)', marginTop: px(14), overflow: 'hidden' }}
    >
      <div style={{ height: '100%', width: `${width}%`, background: color, borderRadius: px(3), transition: 'width 240ms ease' }} />
    </div>
  );
}

function AiCardView({ msg, feedback, onFeedback }: { msg: Message; feedback: Thumbs | null; onFeedback: (t: Thumbs) => void }) {
  const card = ai_card(msg);
  if (!card) return null;
  const tone = tone_style(card.tone);
  const chosen = (on: boolean, colour: string): JSX.CSSProperties | undefined =>
    on ? { borderColor: colour, color: colour } : undefined;
  return (
    <Card class="kv-ai-card" style={{ padding: px(16), borderLeft: `4px solid ${tone.color}`, background: tone.background }}>
      <div class="kv-row" style={{ alignItems: 'flex-start', gap: px(12) }}>
        <span aria-hidden="true" style={{ fontSize: px(22), lineHeight: 1.2 }}>
          🧠
        </span>
        <div class="kv-grow">
          <div style={{ fontSize: px(13), fontWeight: 600, color: tone.color }}>KI-Bewertung · {card.points}/100</div>
          {card.bullets ? (
            <ul style={{ margin: '6px 0 0', paddingLeft: px(18) }}>
              {card.bullets.map((b, i) => (
                <li key={i}>{b}</li>
              ))}
            </ul>
          ) : (
            <p style={{ margin: '6px 0 0' }}>{card.paragraph}</p>
          )}
          {card.cacheHit ? (
            <div class="kv-subtle" style={{ fontSize: px(11), marginTop: px(6) }}>
              💾 aus dem KI-Cache — kein erneuter Modell-Aufruf.
            </div>
          ) : null}
          <div class="kv-row" style={{ justifyContent: 'flex-end', marginTop: px(10), gap: px(6) }}>
            <span class="kv-subtle" style={{ fontSize: px(12) }}>
              Bewertung so richtig?
            </span>
            <Button
              variant="ghost"
              disabled={feedback === 'up'}
              aria-pressed={feedback === 'up' ? 'true' : 'false'}
              style={{ height: px(26), padding: '0 8px', ...chosen(feedback === 'up', 'var(--kv-ok)') }}
              onClick={() => onFeedback('up')}
            >
              {feedback === 'up' ? '👍 Passt' : '👍 '}
            </Button>
            <Button
              variant="ghost"
              disabled={feedback === 'down'}
              aria-pressed={feedback === 'down' ? 'true' : 'false'}
              style={{ height: px(26), padding: '0 8px', ...chosen(feedback === 'down', 'var(--kv-err)') }}
              onClick={() => onFeedback('down')}
            >
              {feedback === 'down' ? '👎 Daneben' : '👎 '}
            </Button>
          </div>
        </div>
      </div>
    </Card>
  );
}

function SuggestionCard(props: { msg: Message; busy: boolean; onApply: () => void; onDismiss: () => void }) {
  const s = suggestion_of(props.msg);
  if (!s) return null;
  const tone = tone_style(s.safe ? 'ok' : 'err');
  return (
    <Card class="kv-suggestion-card" style={{ padding: px(16), borderLeft: `4px solid ${tone.color}`, background: tone.background }}>
      <div class="kv-row" style={{ alignItems: 'flex-start', gap: px(12) }}>
        <span aria-hidden="true" style={{ fontSize: px(22), lineHeight: 1.2 }}>
          💡
        </span>
        <div class="kv-grow">
          <div style={{ fontSize: px(13), fontWeight: 600 }}>Kivora-Vorschlag</div>
          <div>{s.reason_text}</div>
          <div class="kv-subtle" style={{ fontSize: px(11) }}>
            Fuer {s.from_addr}
          </div>
        </div>
        <Button busy={props.busy} busyText="…" style={{ color: tone.color }} onClick={props.onApply}>
          {s.safe ? '✓ Als sicher merken' : '⛔ Absender blockieren'}
        </Button>
        <Button
          variant="ghost"
          aria-label="Vorschlag verwerfen"
          title="Vorschlag verwerfen (erscheint beim naechsten Oeffnen wieder)"
          disabled={props.busy}
          onClick={props.onDismiss}
        >
          ×
        </Button>
      </div>
    </Card>
  );
}

const CHIP_BASE: JSX.CSSProperties = {
  display: 'inline-flex',
  alignItems: 'center',
  fontSize: px(11),
  padding: '2px 8px',
  borderRadius: '999px',
  border: '1px solid var(--kv-border)',
  whiteSpace: 'nowrap',
  lineHeight: 1.5,
};

function FactChipView({ chip, onCampaign }: { chip: FactChip; onCampaign: () => void }) {
  if (chip.tone === 'campaign') {
    return (
      <button
        type="button"
        class="kv-fact-chip"
        title={chip.title}
        style={{ ...CHIP_BASE, background: 'var(--kv-surface-2)', color: 'var(--kv-fg)', cursor: 'pointer' }}
        onClick={onCampaign}
      >
        {chip.text}
      </button>
    );
  }
  const colours =
    chip.tone === 'warn'
      ? tone_colors('warn')
      : { color: 'var(--kv-fg-muted)', background: 'var(--kv-surface-2)', borderColor: 'var(--kv-border)' };
  return (
    <span class="kv-fact-chip" style={{ ...CHIP_BASE, ...colours }}>
      {chip.text}
    </span>
  );
}

function HeaderCard({ msg }: { msg: Message }) {
  const name = sender_name(msg);
  const chips = fact_chips(msg, format_time(header_time(msg), 'datetime4'));
  const openCampaign = () => {
    if (msg.body_fingerprint) void open_address(campaign_url(msg.body_fingerprint));
  };
  return (
    <Card style={{ padding: px(18) }}>
      <div class="kv-row" style={{ alignItems: 'flex-start', gap: px(14) }}>
        <div class="kv-msg-avatar" aria-hidden="true" style={{ width: px(44), height: px(44), fontSize: px(14) }}>
          {sender_initials(name)}
        </div>
        <div class="kv-grow">
          <div style={{ fontWeight: 600, fontSize: px(15), overflowWrap: 'anywhere' }}>{name}</div>
          {msg.from_name && msg.from_addr ? (
            <div class="kv-subtle" style={{ fontSize: px(12), overflowWrap: 'anywhere' }}>
              {msg.from_addr}
            </div>
          ) : null}
          <div style={{ fontSize: px(17), marginTop: px(4), overflowWrap: 'anywhere' }}>
            {msg.subject ? msg.subject : <span class="kv-muted">(kein Betreff)</span>}
          </div>
          <div style={{ display: 'flex', flexWrap: 'wrap', gap: px(6), marginTop: px(10) }}>
            {chips.map((c, i) => (
              <FactChipView key={i} chip={c} onCampaign={openCampaign} />
            ))}
          </div>
        </div>
      </div>
    </Card>
  );
}

const REASON_CHIP: JSX.CSSProperties = {
  display: 'inline-flex',
  alignItems: 'center',
  gap: px(6),
  padding: '5px 10px',
  borderRadius: '999px',
  fontSize: px(12),
  border: '1px solid var(--kv-border)',
};

function ReasonChipView({ chip }: { chip: ReasonChip }) {
  if (chip.plain) {
    return (
      <span class="kv-reason-chip" style={{ ...REASON_CHIP, ...tone_style('muted') }}>
        {chip.text}
      </span>
    );
  }
  return (
    <span
      class="kv-reason-chip"
      title={chip.title}
      style={{ ...REASON_CHIP, ...tone_style(chip.tone), cursor: chip.help ? 'help' : undefined }}
    >
      <span aria-hidden="true">{chip.icon}</span>
      <span style={{ fontWeight: 500 }}>{chip.label}</span>
      {chip.points ? <span style={{ opacity: 0.75, fontVariantNumeric: 'tabular-nums' }}>{chip.points}</span> : null}
    </span>
  );
}

function ReasonsCard({ msg }: { msg: Message }) {
  const reasons = msg.scan_reasons;
  if (reasons.length === 0) return null;
  return (
    <Card style={{ padding: px(16) }}>
      <div class="kv-subtle" style={{ fontSize: px(12), marginBottom: px(8) }}>
        Warum diese Bewertung?
      </div>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: px(6) }}>
        {reasons.map((r, i) => (
          <ReasonChipView key={i} chip={reason_chip(r)} />
        ))}
      </div>
    </Card>
  );
}

function PreviewCard({ text }: { text: string }) {
  return (
    <Card style={{ padding: px(16) }}>
      <div class="kv-subtle" style={{ fontSize: px(12), marginBottom: px(6) }}>
        Vorschau
      </div>
      <div style={{ whiteSpace: 'pre-wrap', overflowWrap: 'anywhere', fontSize: px(14), lineHeight: 1.6, color: 'var(--kv-fg)' }}>{text}</div>
      <div class="kv-subtle" style={{ fontSize: px(11), marginTop: px(8) }}>
        Kivora speichert nur eine kurze Vorschau — den vollen Text siehst du in deinem Mailclient.
      </div>
    </Card>
  );
}

function Separator() {
  return <span aria-hidden="true" style={{ width: '1px', alignSelf: 'stretch', background: 'var(--kv-border)', margin: '0 4px' }} />;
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
  const rule = (b: RuleButton, label: ComponentChildren, title: string, colour: string) => (
    <Button busy={busy === b} busyText="…" disabled={any || noSender} title={title} style={{ color: colour }} onClick={() => props.onRule(b)}>
      {label}
    </Button>
  );
  return (
    <Card style={{ padding: px(12) }}>
      <div style={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: px(8) }}>
        <Button
          busy={busy === 'rescan'}
          busyText="Scanne …"
          disabled={any}
          title="Diese Nachricht neu bewerten — nuetzlich nach Regel-Aenderungen oder Kivora-Update"
          onClick={props.onRescan}
        >
          ↻ Erneut scannen
        </Button>
        <Separator />
        {rule('wl_addr', '✓ Absender', 'Whitelist-Regel fuer diesen Absender — kuenftige Mails immer als sauber durchlassen', 'var(--kv-ok)')}
        {rule('wl_domain', '✓ Domain', 'Whitelist-Regel fuer die ganze Absender-Domain', 'var(--kv-ok)')}
        <Separator />
        {rule('bl_addr', '⛔ Absender', 'Blacklist-Regel fuer diesen Absender anlegen', 'var(--kv-err)')}
        {rule('bl_domain', '⛔ Domain', 'Blacklist-Regel fuer die ganze Absender-Domain anlegen', 'var(--kv-err)')}
        <span style={{ flex: '1 1 auto' }} />
        <Button
          busy={busy === 'quarantine'}
          busyText="Verschiebe …"
          disabled={any || inQuarantine}
          title={inQuarantine ? 'Bereits in Quarantäne' : 'In den Kivora-Quarantäneordner verschieben (24h widerrufbar)'}
          onClick={props.onQuarantine}
        >
          🛡 In Quarantäne
        </Button>
        <Button
          variant="primary"
          busy={busy === 'purge'}
          busyText="Lösche …"
          disabled={any}
          style={{ background: 'var(--kv-err)', borderColor: 'transparent', color: 'var(--kv-accent-fg)' }}
          onClick={props.onPurge}
        >
          🗑 Endgültig löschen
        </Button>
      </div>
    </Card>
  );
}
