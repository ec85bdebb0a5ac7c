// Outcome views of an e-mail verification link.
import { Alert, Button, Spinner } from '../ui';
import { verify_failed_text } from './auth_logic';
import { Addr, AuthCard } from './auth_card';

export function VerifyingView() {
  return (
    <AuthCard heading="Verifiziere …">
      <p class="kv-row kv-login-text kv-login-text--last kv-row-top">
        <Spinner />
        <span>Wir bestätigen deine E-Mail-Adresse und melden dich direkt an.</span>
      </p>
    </AuthCard>
  );
}

export function VerifiedView(props: { email: string; onContinue: () => void }) {
  return (
    <AuthCard heading="E-Mail bestätigt">
      <p class="kv-login-text kv-login-text--last">
        {props.email ? (
          <>
            {'Die Adresse '}
            <Addr>{props.email}</Addr>
            {' ist jetzt verifiziert. Bitte melde dich einmalig mit deinem Passwort an.'}
          </>
        ) : (
          'Deine E-Mail ist jetzt verifiziert. Bitte melde dich einmalig mit deinem Passwort an.'
        )}
      </p>
      <ContinueToSignIn onClick={props.onContinue} />
    </AuthCard>
  );
}

export function VerifyFailedView(props: { reason: string; onContinue: () => void }) {
  return (
    <AuthCard heading="Verifikation fehlgeschlagen">
      <div class="kv-login-text kv-login-text--last">
        <Alert variant="error">{verify_failed_text(props.reason)}</Alert>
      </div>
      <ContinueToSignIn onClick={props.onContinue} />
    </AuthCard>
  );
}

function ContinueToSignIn(props: { onClick: () => void }) {
  return (
    <div class="kv-login-actions">
      <Button variant="primary" size="lg" block onClick={props.onClick}>
        Zur Anmeldung
      </Button>
    </div>
  );
}
