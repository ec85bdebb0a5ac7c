// The mailbox wizard: the address (the service looks up the provider's server), then the password
// and, when nothing was found, the server by hand; it creates the mailbox and tests it at once.
// It never switches views itself: it reports done or skip to whoever shows it.
import { useEffect, useState } from 'preact/hooks';
import { create_account, discover_imap, test_account } from '../core/api';
import { useAction, useAlerts, useUnsavedInput } from '../core/hooks';
import type { ServiceResponse } from '../core/records';
import { AlertLines, Alert, Button, Card, Field, Input } from '../ui';
import { useAutoFocus } from './auth_card';
import { ServerFields } from './server_fields';
import {
  address_error,
  as_fields,
  CREATE_NETWORK_ERROR,
  CREATED_TEXT,
  creation_body,
  creation_error,
  creation_outcome,
  DISCOVER_NETWORK_ERROR,
  discovery_outcome,
  domain_part,
  DONE_DELAY_MS,
  encryption_caps,
  first_test_outcome,
  INITIAL_MANUAL_SERVER,
  manual_after_miss,
  source_label,
  WIZARD_TITLE,
  type DiscoveredServer,
  type ServerSettings,
} from './wizard_logic';

export interface MailboxWizardProps {
  /** Default "Erstes Postfach einrichten". */
  title?: string;
  /** A mailbox was created (and tested); called once, 900 ms after the last result showed. */
  onDone: () => void;
  /** Only when given is "Später einrichten" offered. */
  onSkip?: () => void;
}

export function MailboxWizard({ title = WIZARD_TITLE, onDone, onSkip }: MailboxWizardProps) {
  const alerts = useAlerts();
  const lookup = useAction<'discover'>(alerts);
  const creation = useAction<'create'>(alerts);
  const testing = useAction<'test'>(alerts);
  const [step, setStep] = useState<1 | 2>(1);
  const [address, setAddress] = useState('');
  const [discovered, setDiscovered] = useState<DiscoveredServer | null>(null);
  const [manual, setManual] = useState<ServerSettings>(INITIAL_MANUAL_SERVER);
  const [password, setPassword] = useState('');
  const [label, setLabel] = useState('');
  // Set once the mailbox exists: from then on the form stays locked, so a second submit cannot
  // create a second mailbox, and done follows after the delay.
  const [created, setCreated] = useState(false);
  useUnsavedInput(!created && (address !== '' || password !== '' || label !== ''));

  useEffect(() => {
    if (!created) return;
    const timer = setTimeout(onDone, DONE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [created]);

  function look_up(): void {
    const error = address_error(address);
    if (error !== null) return alerts.set_error(error);
    void lookup.run('discover', {
      call: () => discover_imap(address),
      done: (res) => {
        const outcome = discovery_outcome(res);
        if (!outcome.ok) return alerts.set_error(outcome.text);
        setDiscovered(outcome.discovered);
        setManual(outcome.discovered ? as_fields(outcome.discovered) : manual_after_miss(manual, discovered));
        setLabel(domain_part(address));
        setStep(2);
      },
      failed: () => alerts.set_error(DISCOVER_NETWORK_ERROR),
    });
  }

  function test_created(id: number): Promise<boolean> {
    const finish = (res: ServiceResponse | null) => {
      alerts.show(first_test_outcome(res));
      setCreated(true);
    };
    return testing.run('test', { call: () => test_account(id), done: finish, failed: () => finish(null), keep_alerts: true });
  }

  function connect(): void {
    if (created) return;
    const server = discovered ? as_fields(discovered) : manual;
    const error = creation_error(server, password);
    if (error !== null) return alerts.set_error(error);
    void creation.run('create', {
      call: () => create_account(creation_body(address, server, password, label)),
      done: (res) => {
        const outcome = creation_outcome(res);
        if (!outcome.ok) return alerts.set_error(outcome.text);
        alerts.set_notice(CREATED_TEXT);
        if (outcome.id === null) return setCreated(true);
        return test_created(outcome.id);
      },
      failed: () => alerts.set_error(CREATE_NETWORK_ERROR),
    });
  }

  function back(): void {
    alerts.clear();
    setStep(1);
  }

  return (
    <div class="kv-wizard">
      <div class="kv-page-head">
        <h1 class="kv-title">{title}</h1>
      </div>
      <Alert variant="info">
        Kivora verbindet sich per IMAP mit deinem Postfach — <strong>keine Weiterleitung nötig</strong>. Deine Mails bleiben bei
        deinem Anbieter, Kivora scannt sie im Vorbeigehen.
      </Alert>
      {step === 1 ? (
        <AddressStep
          address={address}
          onAddress={setAddress}
          busy={lookup.busy !== null}
          error={alerts.error}
          onSubmit={look_up}
          onSkip={onSkip}
        />
      ) : (
        <ServerStep
          discovered={discovered}
          manual={manual}
          onManual={setManual}
          password={password}
          onPassword={setPassword}
          label={label}
          onLabel={setLabel}
          busy={creation.busy !== null || testing.busy !== null || created}
          notice={alerts.notice}
          error={alerts.error}
          onSubmit={connect}
          onBack={back}
        />
      )}
    </div>
  );
}

const submit_handler = (f: () => void) => (e: Event) => {
  e.preventDefault();
  f();
};

function AddressStep(props: {
  address: string;
  onAddress: (v: string) => void;
  busy: boolean;
  error: string | null;
  onSubmit: () => void;
  onSkip?: () => void;
}) {
  useAutoFocus('kv-setup-email');
  return (
    <Card class="kv-wizard-card">
      <form noValidate onSubmit={submit_handler(props.onSubmit)}>
        <h2 class="kv-h2 kv-wizard-heading">Schritt 1 · Welche E-Mail-Adresse?</h2>
        <Field label="E-Mail" for="kv-setup-email">
          <Input
            id="kv-setup-email"
            type="email"
            autoComplete="email"
            placeholder="dein.name@example.com"
            value={props.address}
            onInput={(e) => props.onAddress(e.currentTarget.value)}
          />
        </Field>
        <div class="kv-wizard-hint">Wir prüfen im nächsten Schritt automatisch die Server-Einstellungen deines Anbieters.</div>
        <AlertLines error={props.error} class="kv-wizard-alert" />
        <div class="kv-wizard-buttons">
          {props.onSkip ? (
            <Button variant="ghost" onClick={props.onSkip}>
              Später einrichten
            </Button>
          ) : null}
          <span class="kv-grow" />
          <Button type="submit" variant="primary" busy={props.busy} busyText="Suche Provider …" disabled={props.address.trim() === ''}>
            Weiter
          </Button>
        </div>
      </form>
    </Card>
  );
}

function ServerStep(props: {
  discovered: DiscoveredServer | null;
  manual: ServerSettings;
  onManual: (s: ServerSettings) => void;
  password: string;
  onPassword: (v: string) => void;
  label: string;
  onLabel: (v: string) => void;
  busy: boolean;
  notice: string | null;
  error: string | null;
  onSubmit: () => void;
  onBack: () => void;
}) {
  const { discovered, manual } = props;
  useAutoFocus(discovered ? 'kv-setup-pw' : 'kv-setup-host');
  const set = (patch: Partial<ServerSettings>) => props.onManual({ ...manual, ...patch });
  return (
    <Card class="kv-wizard-card">
      <form noValidate onSubmit={submit_handler(props.onSubmit)}>
        <h2 class="kv-h2 kv-wizard-heading">Schritt 2 · Passwort und Server</h2>
        {discovered ? (
          <div class="kv-wizard-found">
            <Alert variant="success">
              Provider automatisch erkannt:{' '}
              <strong>
                {discovered.host}:{discovered.port}
              </strong>{' '}
              ({encryption_caps(discovered.encryption)}) · Quelle: <span class="kv-subtle">{source_label(discovered.source)}</span>
            </Alert>
          </div>
        ) : (
          <>
            <div class="kv-wizard-found">
              <Alert variant="warning" icon="ℹ">
                Anbieter nicht automatisch erkannt — bitte Server-Daten manuell ergänzen (findest du oft in der Anleitung deines
                E-Mail-Anbieters unter „IMAP" oder „Kontoeinrichtung").
              </Alert>
            </div>
            <ServerFields idPrefix="kv-setup" class="kv-wizard-server" hostPlaceholder="imap.example.com" value={manual} onChange={set} />
          </>
        )}
        <Field label="Passwort" for="kv-setup-pw">
          <Input
            id="kv-setup-pw"
            type="password"
            autoComplete="current-password"
            placeholder="Postfach-Passwort"
            value={props.password}
            onInput={(e) => props.onPassword(e.currentTarget.value)}
          />
        </Field>
        <div class="kv-wizard-hint">
          Bei Gmail und Outlook: bitte ein <strong>App-Passwort</strong> im Google-/Microsoft-Konto anlegen, das reguläre
          Konto-Passwort funktioniert dort nicht mehr.
        </div>
        <Field label="Bezeichnung (optional)" for="kv-setup-label" class="kv-wizard-label">
          <Input
            id="kv-setup-label"
            type="text"
            placeholder={'z.B. „Privat" oder „Büro"'}
            value={props.label}
            onInput={(e) => props.onLabel(e.currentTarget.value)}
          />
        </Field>
        <AlertLines notice={props.notice} error={props.error} class="kv-wizard-alert" />
        <div class="kv-wizard-buttons">
          <Button variant="ghost" disabled={props.busy} onClick={props.onBack}>
            ← Zurück
          </Button>
          <span class="kv-grow" />
          <Button type="submit" variant="primary" busy={props.busy} busyText="Verbinde …" disabled={props.password === ''}>
            Verbindung herstellen
          </Button>
        </div>
      </form>
    </Card>
  );
}
