// The account page: who is signed in, the plan and its mailbox quota, the plan comparison, the
// desktop program's own settings (start at login, poll interval), links into the web portal, the
// tour again, the version and sign-out. Loads once each time it is shown.
import { get_me, list_accounts, portal_url } from '../core/api';
import { app_version } from '../core/build-info';
import { platform_text, runs_on_windows } from '../core/device';
import { autostart_set, autostart_state, in_host, open_address, quit_app } from '../core/host';
import { useAction, useAlerts, useLoad, type Loaded } from '../core/hooks';
import type { Account, Customer } from '../core/records';
import { KEY_TOUR_SEEN, poll_interval_options, read_poll_interval, settings_delete, write_poll_interval } from '../core/settings';
import { Alert, Badge, Button, Card, LoadingBlock, Select, Spinner } from '../ui';
import { tone_class } from '../theme/looks';
import {
  account_loaded,
  autostart_failed_text,
  autostart_texts,
  autostart_unavailable,
  COMPARISON_ROWS,
  highlighted_plan,
  interval_choices,
  LIMIT_REACHED_TEXT,
  plan_card,
  PLAN_COMPARISON,
  PORTAL_LINKS,
  price_head,
  TOUR_AGAIN_MESSAGE,
  tour_reset_failed_text,
  UPGRADE_PATH,
  version_text,
} from './account_logic';
import type { AccountData } from './account_logic';

export interface AccountPageProps {
  /** "Abmelden" in the footer: the root signs out. */
  onSignOut: () => void;
}

async function load_account(): Promise<Loaded<AccountData>> {
  const [me, accounts] = await Promise.all([get_me(), list_accounts()]);
  return account_loaded(me, accounts);
}

/** The start-at-login state; unknown (no data) when the host cannot tell. */
async function load_autostart(): Promise<Loaded<boolean>> {
  try {
    return { data: await autostart_state() };
  } catch (e) {
    if (autostart_unavailable(e)) console.warn('autostart plugin not available');
    else console.warn('autostart state failed', e instanceof Error ? e.message : e);
    return {};
  }
}

async function load_interval(): Promise<Loaded<number>> {
  try {
    return { data: await read_poll_interval() };
  } catch (e) {
    console.warn('poll interval not readable', e instanceof Error ? e.message : e);
    return {};
  }
}

const open_portal = (path: string) => void open_address(portal_url(path));

export function AccountPage({ onSignOut }: AccountPageProps) {
  const alerts = useAlerts();
  // Three loads, started together, each ending on its own.
  const page = useLoad('account', load_account, alerts);
  const autostart = useLoad(in_host() ? 'autostart' : null, load_autostart, alerts);
  const interval = useLoad('interval', load_interval, alerts);
  const switching = useAction<'autostart'>(alerts);

  function toggle_autostart(): void {
    const on = autostart.data;
    if (on === null) return;
    void switching.run('autostart', {
      call: () => autostart_set(!on),
      done: () => autostart.set(() => !on),
      failed: (e) => alerts.set_error(autostart_failed_text(e)),
    });
  }

  function choose_interval(ms: number): void {
    interval.set(() => ms);
    // Takes effect when the poller next starts; a failed write is not reported.
    write_poll_interval(ms).catch((e) => console.warn('poll interval not stored', e instanceof Error ? e.message : e));
  }

  async function tour_again(): Promise<void> {
    try {
      await settings_delete(KEY_TOUR_SEEN);
    } catch (e) {
      alerts.set_error(tour_reset_failed_text(e));
      return;
    }
    globalThis.alert?.(TOUR_AGAIN_MESSAGE);
  }

  const data = page.data;
  return (
    <div class="kv-acct">
      <div class="kv-page-head">
        <h1 class="kv-title">Konto</h1>
      </div>
      {page.loading ? <LoadingBlock /> : null}
      {alerts.error ? (
        <div class="kv-acct-alert">
          <Alert variant="error">{alerts.error}</Alert>
        </div>
      ) : null}
      {!page.loading && data ? (
        <>
          <CustomerCard customer={data.customer} />
          <PlanCard customer={data.customer} accounts={data.accounts} />
          <ComparisonCard plan={data.customer.plan_slug} />
          {autostart.data !== null ? (
            <SettingsCard
              autostartOn={autostart.data}
              busy={switching.busy !== null}
              onToggle={toggle_autostart}
              interval={interval.data}
              onInterval={choose_interval}
              onQuit={() => void quit_app().catch(() => undefined)}
            />
          ) : null}
          <PortalCard />
          <div class="kv-acct-tour">
            <Button variant="ghost" onClick={() => void tour_again()}>
              Willkommens-Tour beim nächsten Start wieder anzeigen
            </Button>
          </div>
          <footer class="kv-acct-foot">
            <span class="kv-subtle">{version_text(app_version())}</span>
            <Button onClick={onSignOut}>Abmelden</Button>
          </footer>
        </>
      ) : null}
    </div>
  );
}

function Caption(props: { children: string; spaced?: boolean }) {
  return (
    <div class={props.spaced ? 'kv-acct-caption kv-acct-caption--spaced' : 'kv-acct-caption'}>
      {props.children}
    </div>
  );
}

function CustomerCard({ customer }: { customer: Customer }) {
  return (
    <Card class="kv-acct-card">
      <Caption>Angemeldet als</Caption>
      <div class="kv-acct-name">{customer.name || customer.email}</div>
      {customer.name && customer.email ? <div class="kv-acct-email">{customer.email}</div> : null}
      {customer.email_verified ? null : (
        <div class="kv-acct-verify">
          <Alert variant="warning">E-Mail-Adresse noch nicht bestätigt. Prüfe dein Postfach nach der Bestätigungs-Mail.</Alert>
        </div>
      )}
    </Card>
  );
}

function PlanCard({ customer, accounts }: { customer: Customer; accounts: Account[] }) {
  const p = plan_card(customer, accounts);
  const percent = `${Math.round(p.bar.share * 1000) / 10}%`;
  return (
    <Card class="kv-acct-card">
      <div class="kv-acct-plan-row">
        <div>
          <Caption>Aktueller Plan</Caption>
          <div class="kv-row">
            <span class="kv-acct-plan-label">{p.label}</span>
            <Badge tone={p.state.tone} dot>
              {p.state.label}
            </Badge>
          </div>
          {p.grace ? <div class="kv-acct-grace kv-subtle">{p.grace}</div> : null}
        </div>
        {p.upgrade ? (
          <Button variant="primary" onClick={() => open_portal(UPGRADE_PATH)}>
            Auf Pro upgraden
          </Button>
        ) : null}
      </div>
      <div class="kv-acct-quota-line">
        <span class="kv-acct-caption-inline" id="kv-acct-quota-caption">
          Postfächer
        </span>
        <span class="kv-mono">
          {p.used} von {p.quota}
        </span>
      </div>
      {/* The filled share is the one value here that comes from the records: a custom property. */}
      <div
        class={`kv-acct-quota-track ${tone_class(p.bar.tone)}`}
        role="progressbar"
        aria-labelledby="kv-acct-quota-caption"
        aria-valuemin={0}
        aria-valuemax={p.quota}
        aria-valuenow={Math.min(p.used, p.quota)}
        style={{ '--kv-share': percent }}
      >
        <div class="kv-acct-quota-fill" />
      </div>
      {p.bar.full ? <div class="kv-acct-limit">{LIMIT_REACHED_TEXT}</div> : null}
    </Card>
  );
}

function ComparisonCard({ plan }: { plan: string }) {
  const current = highlighted_plan(plan);
  const mark = (col: string) => (col === current ? ' is-current' : '');
  return (
    <Card class="kv-acct-card kv-acct-compare">
      <div class="kv-acct-compare-head">
        <Caption>Pläne im Vergleich</Caption>
        <div class="kv-acct-compare-note kv-subtle">Aktueller Plan hervorgehoben. Upgrade jederzeit über das Portal möglich.</div>
      </div>
      <div class="kv-acct-compare-scroll">
        <table class="kv-acct-table">
          <thead>
            <tr>
              <th scope="col" class="kv-acct-feature">
                Feature
              </th>
              {PLAN_COMPARISON.map((c) => (
                <th scope="col" key={c.plan} class={`kv-acct-plan-col${mark(c.plan)}`} aria-current={c.plan === current ? 'true' : undefined}>
                  {c.name}
                  <div class="kv-acct-price">{price_head(c.price_cents)}</div>
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {COMPARISON_ROWS.map((row) => (
              <tr key={row.label}>
                <th scope="row">{platform_text(row.label)}</th>
                {PLAN_COMPARISON.map((c) => {
                  const cell = row.cell(c);
                  return (
                    <td key={c.plan} class={`kv-acct-cell--${cell.look}${mark(c.plan)}`}>
                      {cell.text}
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {plan === 'free' ? (
        <div class="kv-acct-compare-foot">
          <Button variant="primary" block onClick={() => open_portal(UPGRADE_PATH)}>
            Auf Solo (5 €/Mo) oder Plus/Pro upgraden
          </Button>
        </div>
      ) : null}
    </Card>
  );
}

function SettingsCard(props: {
  autostartOn: boolean;
  busy: boolean;
  onToggle: () => void;
  interval: number | null;
  onInterval: (ms: number) => void;
  onQuit: () => void;
}) {
  const texts = autostart_texts(runs_on_windows());
  return (
    <Card class="kv-acct-card">
      <Caption spaced>App-Einstellungen</Caption>
      <div class="kv-acct-setting">
        <div class="kv-grow">
          <div class="kv-acct-setting-title" id="kv-acct-autostart-title">
            {texts.title}
          </div>
          <div class="kv-acct-setting-hint kv-subtle" id="kv-acct-autostart-hint">
            {texts.hint}
          </div>
        </div>
        <Button
          class="kv-acct-toggle"
          variant={props.autostartOn ? 'primary' : 'default'}
          disabled={props.busy}
          aria-busy={props.busy ? 'true' : undefined}
          aria-pressed={props.autostartOn ? 'true' : 'false'}
          id="kv-acct-autostart-toggle"
          // The setting's title and the button's own words, so speech input can say what it sees.
          aria-labelledby="kv-acct-autostart-title kv-acct-autostart-toggle"
          aria-describedby="kv-acct-autostart-hint"
          onClick={props.onToggle}
        >
          {props.busy ? <Spinner /> : props.autostartOn ? 'Aktiv ✓' : 'Aktivieren'}
        </Button>
      </div>
      {props.interval !== null ? (
        <div class="kv-acct-setting kv-acct-setting--split">
          <div class="kv-grow">
            <label class="kv-acct-setting-title" for="kv-poll-interval">
              Prüf-Intervall für neue Nachrichten
            </label>
            <div class="kv-acct-setting-hint kv-subtle">
              {platform_text('Wie oft Kivora im Hintergrund prüft, ob neue Nachrichten für Phishing-Toasts vorliegen. Wirksam beim nächsten App-Neustart.')}
            </div>
          </div>
          <Select
            id="kv-poll-interval"
            class="kv-acct-interval"
            value={String(props.interval)}
            onChange={(e) => props.onInterval(Number((e.currentTarget as HTMLSelectElement).value))}
          >
            {interval_choices(poll_interval_options(), props.interval).map((o) => (
              <option key={o.ms} value={String(o.ms)}>
                {o.label}
              </option>
            ))}
          </Select>
        </div>
      ) : null}
      {/* Closing the window keeps Kivora running; on a desktop without a tray this is the way out. */}
      <div class="kv-acct-setting kv-acct-setting--split">
        <div class="kv-grow">
          <div class="kv-acct-setting-title">Kivora beenden</div>
          <div class="kv-acct-setting-hint kv-subtle" id="kv-acct-quit-hint">
            Beendet auch den Hintergrund: Bis zum nächsten Start kommen keine Warnungen. Tastenkürzel: Strg+Q.
          </div>
        </div>
        <Button aria-describedby="kv-acct-quit-hint" onClick={props.onQuit}>
          Beenden
        </Button>
      </div>
    </Card>
  );
}

function PortalCard() {
  return (
    <Card class="kv-acct-card">
      <Caption spaced>Kontoverwaltung</Caption>
      <div class="kv-acct-links">
        {PORTAL_LINKS.map((l) => (
          <button key={l.path} type="button" class="kv-btn kv-acct-link" onClick={() => open_portal(l.path)}>
            <span class="kv-acct-link-text">
              <span>{l.label}</span>
              <span class="kv-acct-link-hint kv-subtle">{l.hint}</span>
            </span>
            <span class="kv-subtle" aria-hidden="true">
              ↗
            </span>
          </button>
        ))}
      </div>
    </Card>
  );
}
