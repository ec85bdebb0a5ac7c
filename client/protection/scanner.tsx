// The manual scanner: a link, or a subject, body snippet and sender, checked by the service on
// demand within the day's allowance. Nothing entered here reaches the inbox; everything is dropped
// when the view is left. Filled from outside (a link, a saved mail, the clipboard, a drop), it waits
// for "Prüfen" like any input: a scan spends the day's allowance.
import { useEffect, useRef, useState } from 'preact/hooks';
import { get_scan_quota, scan_email, scan_url } from '../core/api';
import { useAction, useAlerts, useLoad, useUnsavedInput, type Loaded } from '../core/hooks';
import type { ScanResult } from '../core/records';
import { Alert, Badge, Button, Card, Field, Input, Tabs } from '../ui';
import { tone_class } from '../theme/looks';
import {
  check_input,
  EMPTY_FORM,
  no_reasons_text,
  quota_loaded,
  reason_line,
  result_badge,
  scan_outcome,
  scan_request,
  score_suffix,
  SENDER_INVALID_TEXT,
} from './scanner_logic';
import type { Quota, ScanFill, ScanForm, ScanMode } from './scanner_logic';

/** The quota at opening; any refusal or failure leaves it unknown, silently. */
async function load_quota(): Promise<Loaded<Quota | null>> {
  try {
    return { data: quota_loaded(await get_scan_quota()) };
  } catch {
    return { data: null };
  }
}

const MODES = [
  { key: 'url' as const, label: 'URL' },
  { key: 'email' as const, label: 'E-Mail' },
];

export interface ScannerViewProps {
  /** What was handed over from outside, numbered: each new number fills the form anew. */
  fill?: { seq: number; fill: ScanFill } | null;
}

export function ScannerView({ fill = null }: ScannerViewProps) {
  const alerts = useAlerts();
  const quota = useLoad('quota', load_quota, alerts);
  const scanning = useAction<'scan'>(alerts);
  const [mode, setMode] = useState<ScanMode>('url');
  const [form, setForm] = useState<ScanForm>(EMPTY_FORM);
  const [result, setResult] = useState<ScanResult | null>(null);
  const urlRef = useRef<HTMLInputElement>(null);
  const formRef = useRef<HTMLFormElement>(null);
  const [hint, setHint] = useState<string | null>(null);
  useUnsavedInput(result === null && (form.url !== '' || form.subject !== '' || form.body !== '' || form.from !== ''));

  useEffect(() => {
    if (mode === 'url' && !fill) urlRef.current?.focus();
  }, [mode]);

  // A fill replaces the form; a link that is no full URL is refused with the check's own text. The
  // focus goes to "Prüfen", so one key checks what came, and nothing goes before it.
  useEffect(() => {
    if (!fill) return;
    const f = fill.fill;
    const refused = f.mode === 'url' && f.form.url !== '' && check_input('url', f.form) !== null;
    setMode(f.mode);
    setForm(refused ? EMPTY_FORM : f.form);
    setResult(null);
    setHint(f.hint);
    alerts.set_error(f.error ?? (refused ? check_input('url', f.form) : null));
    const empty = f.error !== null || f.hint !== null || refused;
    setTimeout(() => {
      const target = empty && f.mode === 'url' ? urlRef.current : formRef.current?.querySelector<HTMLElement>('.kv-scan-submit button');
      target?.focus();
    }, 0);
  }, [fill?.seq]);

  // A check's error goes as soon as its cause does; a service's error stays until the next scan.
  function edit(patch: Partial<ScanForm>): void {
    const next = { ...form, ...patch };
    if (alerts.error !== null && alerts.error === check_input(mode, form) && check_input(mode, next) === null) alerts.set_error(null);
    setForm(next);
  }
  const text_of = (e: Event) => (e.currentTarget as HTMLInputElement | HTMLTextAreaElement).value;

  function switch_mode(next: ScanMode): void {
    setMode(next);
    setResult(null);
    setHint(null);
    alerts.set_error(null);
  }

  function submit(e: Event): void {
    e.preventDefault();
    if (scanning.is_busy()) return;
    setResult(null);
    alerts.set_error(null);
    const invalid = check_input(mode, form);
    if (invalid) {
      alerts.set_error(invalid);
      return;
    }
    const req = scan_request(mode, form);
    void scanning.run('scan', {
      call: () => (req.mode === 'url' ? scan_url(req.body.url) : scan_email(req.body)),
      done: (res) => {
        const out = scan_outcome(res, quota.data);
        setResult(out.result);
        alerts.set_error(out.error);
        quota.set(() => out.quota);
      },
    });
  }

  const q = quota.data;
  return (
    <div class="kv-scan">
      <div class="kv-page-head">
        <h1 class="kv-title">Scanner</h1>
        {q ? (
          <span class="kv-count">
            <strong class="kv-scan-left">{q.remaining}</strong> von {q.limit} Scans heute übrig
          </span>
        ) : null}
      </div>
      <div class="kv-scan-info">
        <Alert variant="info">URL oder Mail-Snippet vor dem Öffnen prüfen. Die Analyse geschieht serverseitig — dein Inhalt landet nicht in deiner Inbox.</Alert>
      </div>

      <Card class="kv-scan-form">
        {hint ? (
          <div class="kv-scan-hint">
            <Alert variant="info">{hint}</Alert>
          </div>
        ) : null}
        <form noValidate onSubmit={submit} ref={formRef}>
          <Tabs variant="pill" class="kv-scan-modes" label="Art der Prüfung" items={MODES} active={mode} onSelect={switch_mode} />
          {mode === 'url' ? (
            <Field label="Verdächtige URL" for="kv-scan-url">
              <Input
                id="kv-scan-url"
                type="url"
                placeholder="https://paypal-konto-sicherheit.example/login"
                value={form.url}
                inputRef={urlRef}
                onInput={(e) => edit({ url: text_of(e) })}
              />
            </Field>
          ) : (
            <>
              <Field label="Absender (optional)" for="kv-scan-from">
                <Input
                  id="kv-scan-from"
                  type="email"
                  placeholder="rechnung@example.com"
                  value={form.from}
                  aria-invalid={alerts.error === SENDER_INVALID_TEXT ? 'true' : undefined}
                  onInput={(e) => edit({ from: text_of(e) })}
                />
              </Field>
              <Field label="Betreff" for="kv-scan-subject" class="kv-scan-gap">
                <Input id="kv-scan-subject" type="text" placeholder="Ihre Rechnung 4711" value={form.subject} onInput={(e) => edit({ subject: text_of(e) })} />
              </Field>
              <Field label="Body-Ausschnitt" for="kv-scan-body" class="kv-scan-gap">
                <textarea
                  id="kv-scan-body"
                  class="kv-input kv-scan-body"
                  rows={6}
                  placeholder="Text oder HTML einfügen…"
                  value={form.body}
                  onInput={(e) => edit({ body: text_of(e) })}
                />
              </Field>
              <label class="kv-scan-deep">
                <input type="checkbox" checked={form.deep} onChange={(e) => edit({ deep: (e.currentTarget as HTMLInputElement).checked })} />
                Deep-Scan (Links, Anhänge, DKIM/SPF-Auswertung — langsamer, zählt gleich)
              </label>
            </>
          )}
          <div class="kv-scan-submit">
            <Button type="submit" variant="primary" busy={scanning.busy !== null} busyText="Prüfe …">
              Prüfen
            </Button>
          </div>
        </form>
      </Card>

      {alerts.error ? (
        <div class="kv-scan-error">
          <Alert variant="error">{alerts.error}</Alert>
        </div>
      ) : null}
      {result ? <ResultCard result={result} /> : null}
    </div>
  );
}

function ResultCard({ result }: { result: ScanResult }) {
  const badge = result_badge(result);
  const score = score_suffix(result);
  return (
    <Card class="kv-scan-result">
      <div class="kv-scan-result-head">
        <h2 class="kv-h2">Scan-Ergebnis</h2>
        <Badge tone={badge.tone} dot>
          {badge.label}
          {score ? <span class="kv-scan-score">{score}</span> : null}
        </Badge>
      </div>
      {result.reasons.length > 0 ? (
        <>
          <div class="kv-scan-caption" id="kv-scan-reasons">
            Erkannte Muster
          </div>
          <ul class="kv-scan-reasons" aria-labelledby="kv-scan-reasons">
            {result.reasons.map((r, i) => {
              const line = reason_line(r);
              if (line.kind === 'text') {
                return (
                  <li key={i} class="kv-scan-reason kv-scan-reason--text">
                    {line.text}
                  </li>
                );
              }
              return (
                <li key={i} class="kv-scan-reason">
                  <span class="kv-scan-key">{line.key}</span>
                  <span class={`kv-scan-points kv-tone-text ${tone_class(line.tone)}`}>{line.points}</span>
                  <span class="kv-scan-text">{line.text}</span>
                </li>
              );
            })}
          </ul>
        </>
      ) : (
        <div class="kv-scan-none kv-subtle">{no_reasons_text(result)}</div>
      )}
    </Card>
  );
}
