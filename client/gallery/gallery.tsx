// Every shared component on one page, for review by screenshot in both colour schemes.
// Built beside the app into client/gallery-dist; never shipped in the program.
import '../theme/fonts.css';
import '../theme/theme.css';
import { render } from 'preact';
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { Alert, Avatar, Badge, Button, Card, EmptyBlock, Field, Input, ListRow, LoadingBlock, LogoMark, ModalFrame, Select, SkeletonBar, SkeletonList, Spinner, Tabs, ToggleChip } from '../ui';
import { format_age } from '../core/format';
import { verdict_badge } from '../theme/looks';

function Section(props: { title: string; children: ComponentChildren }) {
  return (
    <section style={{ marginBottom: '28px' }}>
      <h2 class="kv-h2" style={{ marginBottom: '10px' }}>
        {props.title}
      </h2>
      {props.children}
    </section>
  );
}

const now = Date.now() / 1000;

function Gallery() {
  const [chip, setChip] = useState(true);
  return (
    <div class="kv-shell" style={{ height: 'auto' }}>
      <header class="kv-topbar">
        <div class="kv-brand">
          <LogoMark width={26} title="SOLVANE" />
          <span>Kivora</span>
          <span class="kv-brand-sub" style={{ fontSize: '14px' }}>Komponenten</span>
        </div>
        <Tabs
          variant="pill"
          class="kv-topbar-nav"
          label="Navigation"
          active="inbox"
          onSelect={() => undefined}
          items={[
            { key: 'inbox', label: 'Posteingang' },
            { key: 'newsletter', label: 'Newsletter' },
            { key: 'rules', label: 'Regeln' },
          ]}
        />
        <span class="kv-muted kv-topbar-who">demo@kivora.example</span>
        <Button variant="ghost" class="kv-topbar-signout">
          Abmelden
        </Button>
      </header>
      <main class="kv-content" style={{ overflow: 'visible' }}>
        <div class="kv-container">
          <div class="kv-page-head">
            <h1 class="kv-title">Komponenten</h1>
            <span class="kv-count">17 Bausteine</span>
            <div class="kv-actions">
              <Button>↻ Neu laden</Button>
              <Button variant="primary">↓ Jetzt abholen</Button>
            </div>
          </div>

          <Section title="Schrift">
            <div class="kv-display" style={{ fontSize: '34px' }}>KIVORA DISPLAY</div>
            <div>Fließtext IBM Plex Sans 14 px — <b>halbfett</b> · <span class="kv-muted">gedämpft</span> · <span class="kv-subtle">dezent</span> · <a href="#">Link</a></div>
            <div class="kv-mono">JetBrains Mono 12 px · fingerprint 3f9a…c21</div>
          </Section>

          <Section title="Buttons">
            <div class="kv-row" style={{ flexWrap: 'wrap' }}>
              <Button>Standard</Button>
              <Button variant="primary">Primär</Button>
              <Button variant="ghost">Ghost</Button>
              <Button disabled>Gesperrt</Button>
              <Button busy busyText="Speichern …">Speichern</Button>
              <Button variant="primary" busy busyText="…">OK</Button>
              <Button variant="primary" size="lg">Groß</Button>
            </div>
            <div style={{ marginTop: '10px', maxWidth: '380px' }}>
              <Button variant="primary" size="lg" block busy busyText="Anmelden …">Anmelden</Button>
            </div>
          </Section>

          <Section title="Schalter und Felder">
            <div class="kv-row" style={{ marginBottom: '12px' }}>
              <ToggleChip on={chip} onToggle={() => setChip(!chip)}>Nur Newsletter</ToggleChip>
              <ToggleChip on={false} onToggle={() => undefined}>Nur gefährliche</ToggleChip>
            </div>
            <div class="kv-login-fields" style={{ maxWidth: '380px' }}>
              <Field label="E-Mail-Adresse" for="g-mail">
                <Input id="g-mail" type="email" value="max@example.de" />
              </Field>
              <Field label="Abfrage-Intervall" for="g-sel">
                <Select id="g-sel" value="120000">
                  <option value="120000">2 Minuten</option>
                  <option value="0">Manuell (aus)</option>
                </Select>
              </Field>
            </div>
          </Section>

          <Section title="Badges">
            <div class="kv-row" style={{ flexWrap: 'wrap' }}>
              {(['clean', 'suspicious', 'dangerous', '', 'other'] as const).map((v) => {
                const b = verdict_badge(v);
                return (
                  <Badge tone={b.tone} dot>
                    {b.label}
                  </Badge>
                );
              })}
              <Badge tone="neutral">Newsletter</Badge>
              <Badge tone="clean">92</Badge>
            </div>
          </Section>

          <Section title="Hinweise">
            <div class="kv-col" style={{ gap: '8px' }}>
              <Alert variant="error">Serverfehler (HTTP 500)</Alert>
              <Alert variant="success">Postfach verbunden.</Alert>
              <Alert variant="warning">Dein Plan läuft bald ab.</Alert>
              <Alert variant="info">Änderungen gelten ab dem nächsten Start.</Alert>
            </div>
          </Section>

          <Section title="Listenzeilen">
            <div class="kv-card-list">
              <ListRow
                lead={<Avatar name="Sparkasse Kundenservice" />}
                from={
                  <>
                    <span>Sparkasse Kundenservice</span>
                    <Badge tone="clean" dot class="kv-badge-sm">sicher</Badge>
                  </>
                }
                subject="Ihr Konto wurde vorübergehend gesperrt – bitte bestätigen Sie Ihre Identität innerhalb von 24 Stunden, sonst wird es gelöscht"
                meta={
                  <>
                    <span class="kv-msg-time">{format_age(now - 300)}</span>
                    <Badge tone="dangerous" dot>gefährlich · 92</Badge>
                  </>
                }
              />
              <ListRow
                lead={<Avatar name="newsletter@shop.example" />}
                from="Shop Newsletter"
                subject="Nur heute: 20 % auf alles"
                meta={
                  <>
                    <span class="kv-msg-time">{format_age(now - 7200)}</span>
                    <Badge tone="suspicious" dot>verdächtig</Badge>
                  </>
                }
              />
            </div>
          </Section>

          <Section title="Laden und leer">
            <div class="kv-row" style={{ alignItems: 'stretch', gap: '12px' }}>
              <Card style={{ flex: '1' }}>
                <LoadingBlock />
              </Card>
              <Card style={{ flex: '1' }}>
                <EmptyBlock icon="📭">Noch kein Postfach verbunden.</EmptyBlock>
              </Card>
            </div>
            <div class="kv-row" style={{ margin: '12px 0' }}>
              <Spinner /> <span>Spinner</span> <SkeletonBar /> <SkeletonBar width={60} height={18} radius={999} />
            </div>
            <SkeletonList />
          </Section>

          <Section title="Konten-Reiter">
            <div class="kv-account-tabs">
              <button class="kv-tab is-active">Arbeit</button>
              <button class="kv-tab">Privat</button>
              <button class="kv-tab">imap.example.de</button>
            </div>
          </Section>

          <Section title="Anmeldekarte und Logo">
            <div class="kv-row" style={{ alignItems: 'flex-start', gap: '24px' }}>
              <div class="kv-login-card">
                <div class="kv-login-brand">
                  <LogoMark width={48} title="SOLVANE" />
                  <span class="kv-display" style={{ fontSize: '34px' }}>Kivora</span>
                </div>
                <div class="kv-login-sub">Phishing- und Newsletter-Schutz</div>
                <div class="kv-login-fields">
                  <Field label="Passwort" for="g-pw">
                    <Input id="g-pw" type="password" value="geheim" />
                  </Field>
                </div>
                <div class="kv-login-actions">
                  <Button variant="primary" size="lg" block>Anmelden</Button>
                </div>
                <div class="kv-login-foot">Version 0.32.0</div>
              </div>
              <LogoMark width={120} />
            </div>
          </Section>

          <Section title="Modal">
            <div style={{ position: 'relative', height: '360px', overflow: 'hidden', borderRadius: '10px', transform: 'translateZ(0)' }}>
              <ModalFrame icon="🛡" title="Willkommen bei Kivora" text="Kivora prüft jede neue Mail und warnt dich vor Phishing." step={0} steps={4} onSkip={() => undefined} skipLabel="Überspringen">
                <Button>Zurück</Button>
                <span class="kv-grow" />
                <Button variant="primary">Weiter</Button>
              </ModalFrame>
            </div>
          </Section>
        </div>
      </main>
    </div>
  );
}

render(<Gallery />, document.getElementById('app')!);
