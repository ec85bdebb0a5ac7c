// The views a signed-out user sees. Each holds only its own form state; the root switches views
// through the callbacks it passes in.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { forgot_password, normalise_email, register, reset_password } from '../core/api';
import { useAction, useAlerts, useUnsavedInput, type Action, type Alerts } from '../core/hooks';
import { open_address } from '../core/host';
import { created, type Customer } from '../core/records';
import { portal_base_url, sign_in } from '../core/transport';
import { AlertLines, Alert, Button, Field, Input } from '../ui';
import { check_registration, check_reset, forgot_outcome, register_error_text, reset_error_text, sign_in_error_text } from './auth_logic';
import { ActionLink, Addr, AuthCard, Hint, useAutoFocus } from './auth_card';
import { mail_sender, privacy_url, terms_url } from './site';

type Submit = JSX.TargetedEvent<HTMLFormElement, Event>;

const value = (e: JSX.TargetedEvent<HTMLInputElement, Event>) => e.currentTarget.value;

/**
 * The form's submit: one call at a time (Enter pressed twice sends once), the error cleared when it
 * starts and "Netzwerkfehler." when it gets no answer.
 */
function useSubmit(alerts: Alerts) {
  const runner = useAction<'submit'>(alerts);
  return {
    busy: runner.busy !== null,
    send<R>(call: () => Promise<R>, done: Action<R>['done']): void {
      void runner.run('submit', { call, done });
    },
  };
}

// --- sign-in ------------------------------------------------------------------------------------

export function SignInView(props: {
  /** Resolves once the root has checked the customer's mailboxes; the form stays busy until then. */
  onSignedIn: (customer: Customer) => Promise<void>;
  onRegister: () => void;
  onForgot: () => void;
  onReset?: () => void;
}) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  useUnsavedInput(password !== '');
  const alerts = useAlerts();
  const submitting = useSubmit(alerts);
  useAutoFocus('kv-email');

  function submit(e: Submit) {
    e.preventDefault();
    // The address goes out exactly as typed: the service decides how it compares addresses.
    submitting.send(
      () => sign_in(email, password),
      (result) => (result.ok ? props.onSignedIn(result.customer) : alerts.set_error(sign_in_error_text(result.error))),
    );
  }

  return (
    <AuthCard heading="Kivora" large byline="by SOLVANE">
      <div class="kv-login-sub">Anmelden mit deinem solvane-Portalkonto.</div>
      <form onSubmit={submit} noValidate>
        <div class="kv-login-fields">
          <Field label="E-Mail-Adresse" for="kv-email">
            <Input id="kv-email" type="email" autoComplete="email" value={email} onInput={(e) => setEmail(value(e))} />
          </Field>
          <Field label="Passwort" for="kv-pw">
            <Input id="kv-pw" type="password" autoComplete="current-password" value={password} onInput={(e) => setPassword(value(e))} />
          </Field>
          <AlertLines error={alerts.error} />
        </div>
        <div class="kv-login-actions">
          <Button type="submit" variant="primary" size="lg" block busy={submitting.busy} busyText="Anmelden …">
            Anmelden
          </Button>
        </div>
      </form>
      <div class="kv-login-foot">
        <div>
          Noch kein Konto? <ActionLink onClick={props.onRegister}>Jetzt kostenlos anlegen</ActionLink>
        </div>
        <div class="kv-login-foot-line">
          <ActionLink onClick={props.onForgot}>Passwort vergessen?</ActionLink>
          {props.onReset ? (
            <>
              {' · '}
              <ActionLink onClick={props.onReset}>Reset-Code einlösen</ActionLink>
            </>
          ) : null}
        </div>
      </div>
    </AuthCard>
  );
}

// --- registration -------------------------------------------------------------------------------

function ExternalLink(props: { href: string; children: string }) {
  return (
    <a
      href={props.href}
      target="_blank"
      rel="noopener noreferrer"
      onClick={(e) => {
        e.preventDefault();
        void open_address(props.href);
      }}
    >
      {props.children}
    </a>
  );
}

export function RegisterView(props: { onDone: (email: string) => void; onBack: () => void }) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [accepted, setAccepted] = useState(false);
  useUnsavedInput(email !== '' || password !== '' || repeat !== '');
  const alerts = useAlerts();
  const submitting = useSubmit(alerts);
  useAutoFocus('kv-reg-email');

  function submit(e: Submit) {
    e.preventDefault();
    const problem = check_registration(password, repeat, accepted);
    if (problem) return alerts.set_error(problem);
    const address = normalise_email(email);
    submitting.send(
      () => register(address, password),
      (answer) => (created(answer) ? props.onDone(address) : alerts.set_error(register_error_text(answer))),
    );
  }

  return (
    <AuthCard heading="Konto anlegen" large byline="solvane Kivora">
      <div class="kv-login-sub">Kostenloser Free-Plan — 1 Postfach, ohne Zahlungsmittel. Upgrade jederzeit möglich.</div>
      <form onSubmit={submit} noValidate>
        <div class="kv-login-fields">
          <Field label="E-Mail-Adresse" for="kv-reg-email">
            <Input id="kv-reg-email" type="email" autoComplete="email" value={email} onInput={(e) => setEmail(value(e))} />
          </Field>
          <NewPasswordFields label="Passwort" id="kv-reg-pw" password={password} repeat={repeat} onPassword={setPassword} onRepeat={setRepeat} />
          <label class="kv-check">
            <input
              type="checkbox"
              checked={accepted}
              onChange={(e) => setAccepted(e.currentTarget.checked)}
            />
            <span>
              {'Ich akzeptiere die '}
              <ExternalLink href={terms_url()}>Nutzungsbedingungen</ExternalLink>
              {' und die '}
              <ExternalLink href={privacy_url()}>Datenschutzerklärung</ExternalLink>.
            </span>
          </label>
          <AlertLines error={alerts.error} />
        </div>
        <div class="kv-login-actions">
          <Button type="submit" variant="primary" size="lg" block busy={submitting.busy} busyText="Lege an …">
            Konto anlegen
          </Button>
        </div>
      </form>
      <div class="kv-login-foot">
        Schon ein Konto? <ActionLink onClick={props.onBack}>Zur Anmeldung</ActionLink>
      </div>
    </AuthCard>
  );
}

// --- check your mailbox -------------------------------------------------------------------------

export function CheckMailboxView(props: { email: string; onBack: () => void }) {
  return (
    <AuthCard heading="Prüfe dein Postfach">
      <p class="kv-login-text">
        {'Wir haben eine Bestätigungsmail an '}
        <Addr>{props.email}</Addr>
        {' geschickt. Klick den Link darin, um dein Konto zu aktivieren.'}
      </p>
      <Alert variant="info">
        {'Keine Mail im Posteingang? Prüfe deinen Spam-Ordner. Die Bestätigungsmail kommt von '}
        <span class="kv-mono-inline">{mail_sender()}</span>.
      </Alert>
      <div class="kv-login-actions">
        <Button variant="primary" size="lg" block onClick={props.onBack}>
          Zur Anmeldung
        </Button>
      </div>
    </AuthCard>
  );
}

// --- forgot password ----------------------------------------------------------------------------

export function ForgotView(props: { onBack: () => void; onReset: () => void }) {
  const [email, setEmail] = useState('');
  const [sent, setSent] = useState(false);
  useUnsavedInput(!sent && email !== '');
  const alerts = useAlerts();
  const submitting = useSubmit(alerts);
  useAutoFocus('kv-fp-email');

  function submit(e: Submit) {
    e.preventDefault();
    // Only the status is looked at: the body might tell whether an account exists.
    submitting.send(
      () => forgot_password(email),
      (answer) => {
        const outcome = forgot_outcome(answer.status);
        if (outcome.sent) setSent(true);
        else alerts.set_error(outcome.error);
      },
    );
  }

  if (sent) {
    return (
      <AuthCard heading="Mail unterwegs">
        <p class="kv-login-text">
          {'Wenn ein Konto für '}
          <Addr>{email}</Addr>
          {' existiert, kommt gleich eine Mail mit einem Link zum Zurücksetzen des Passworts.'}
        </p>
        <Alert variant="info">
          Du kannst den Link entweder im Browser öffnen — oder die URL kopieren und hier direkt in der App einlösen.
        </Alert>
        <div class="kv-login-actions kv-login-stack">
          <Button variant="primary" size="lg" block onClick={props.onReset}>
            Reset-Code hier einlösen
          </Button>
          <Button size="lg" block onClick={props.onBack}>
            Zurück zur Anmeldung
          </Button>
        </div>
      </AuthCard>
    );
  }

  return (
    <AuthCard heading="Passwort vergessen?">
      <div class="kv-login-sub">Wir schicken dir einen Link zum Zurücksetzen.</div>
      <form onSubmit={submit} noValidate>
        <div class="kv-login-fields">
          <Field label="E-Mail-Adresse deines Kontos" for="kv-fp-email">
            <Input id="kv-fp-email" type="email" autoComplete="email" value={email} onInput={(e) => setEmail(value(e))} />
          </Field>
          <AlertLines error={alerts.error} />
        </div>
        <div class="kv-login-actions">
          <Button type="submit" variant="primary" size="lg" block busy={submitting.busy} busyText="Schicke Mail …">
            Link schicken
          </Button>
        </div>
      </form>
      <div class="kv-login-foot">
        <ActionLink onClick={props.onBack}>Zurück zur Anmeldung</ActionLink>
      </div>
    </AuthCard>
  );
}

// --- password reset -----------------------------------------------------------------------------

export const RESET_DONE_DELAY_MS = 1200;

export function ResetView(props: { initialToken?: string | null; onBack: () => void; onDone: () => void }) {
  const [token, setToken] = useState(props.initialToken ?? '');
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [done, setDone] = useState(false);
  useUnsavedInput(!done && (password !== '' || repeat !== ''));
  const alerts = useAlerts();
  const submitting = useSubmit(alerts);
  useAutoFocus('kv-rp-token');
  const onDone = useRef(props.onDone);
  onDone.current = props.onDone;

  useEffect(() => {
    if (!done) return;
    const t = setTimeout(() => onDone.current(), RESET_DONE_DELAY_MS);
    return () => clearTimeout(t);
  }, [done]);

  function submit(e: Submit) {
    e.preventDefault();
    const check = check_reset(token, password, repeat);
    if (!check.ok) return alerts.set_error(check.error);
    submitting.send(
      () => reset_password(check.token, password),
      (answer) => (created(answer) ? setDone(true) : alerts.set_error(reset_error_text(answer))),
    );
  }

  if (done) {
    return (
      <AuthCard heading="Passwort gesetzt">
        <p class="kv-login-text">Dein neues Passwort ist aktiv. Du kannst dich jetzt anmelden.</p>
        <Alert variant="success">Reset erfolgreich.</Alert>
      </AuthCard>
    );
  }

  return (
    <AuthCard heading="Passwort zurücksetzen">
      <div class="kv-login-sub">Direkt hier in der App — keine Umwege über den Browser nötig.</div>
      <form onSubmit={submit} noValidate>
        <div class="kv-login-fields">
          <Field
            label={
              <>
                {'Reset-Code aus der Mail '}
                <Hint>— gerne auch die ganze URL einfügen</Hint>
              </>
            }
            for="kv-rp-token"
          >
            <Input
              id="kv-rp-token"
              type="text"
              autoComplete="one-time-code"
              spellcheck={false}
              placeholder={`${portal_base_url()}/portal/reset-password?token=… oder nur der Token`}
              class="kv-input-mono"
              value={token}
              onInput={(e) => setToken(value(e))}
            />
            <div class="kv-subtle kv-small">
              Öffne die Kivora-Reset-Mail, kopiere die URL komplett und füg sie hier ein. Die App extrahiert den Token automatisch.
            </div>
          </Field>
          <NewPasswordFields label="Neues Passwort" id="kv-rp-pw" password={password} repeat={repeat} onPassword={setPassword} onRepeat={setRepeat} />
          <AlertLines error={alerts.error} />
        </div>
        <div class="kv-login-actions">
          <Button type="submit" variant="primary" size="lg" block busy={submitting.busy} busyText="Setze zurück …">
            Passwort setzen
          </Button>
        </div>
      </form>
      <div class="kv-login-foot">
        <ActionLink onClick={props.onBack}>Zurück zur Anmeldung</ActionLink>
      </div>
    </AuthCard>
  );
}

// A new password and its repetition (registration and reset); the second field's id is the first's + "2".
function NewPasswordFields(props: {
  label: string;
  id: string;
  password: string;
  repeat: string;
  onPassword: (v: string) => void;
  onRepeat: (v: string) => void;
}) {
  return (
    <>
      <Field
        label={
          <>
            {`${props.label} `}
            <Hint>— mindestens 10 Zeichen</Hint>
          </>
        }
        for={props.id}
      >
        <Input id={props.id} type="password" autoComplete="new-password" value={props.password} onInput={(e) => props.onPassword(value(e))} />
      </Field>
      <Field label="Passwort wiederholen" for={`${props.id}2`}>
        <Input id={`${props.id}2`} type="password" autoComplete="new-password" value={props.repeat} onInput={(e) => props.onRepeat(value(e))} />
      </Field>
    </>
  );
}
