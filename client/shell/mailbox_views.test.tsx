// @vitest-environment happy-dom
// The wizard and the mailbox list rendered against a scripted service: the order of the calls,
// what stays on screen, and the locks that keep a mailbox from being created twice.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { ok_reply as ok, route_of as path, serve_routes as serve, view_stage, type Reply, type SentRequest, flush_tasks } from '../core/testing';
import { MailboxesView } from './mailboxes';
import { MailboxWizard } from './wizard';

const stage = view_stage();
const { text, button } = stage;
// The wizard's 900 ms are run through by hand.
beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const flush = flush_tasks;
const $ = <T extends HTMLElement>(sel: string) => stage.container.querySelector(sel) as T;
async function type(sel: string, value: string): Promise<void> {
  const el = $<HTMLInputElement>(sel);
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  await flush();
}
async function submit(): Promise<void> {
  $<HTMLFormElement>('form').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  await flush();
}

describe('mailbox wizard', () => {
  it('looks the address up in lower case, keeps every typed field on the way back, and replaces the label and the found server on the next lookup', async () => {
    const { sent } = serve({
      'GET imap/discover-public?email=max%40web.de': ok({ found: true, config: { imap: { host: 'imap.web.de' } } }),
      'GET imap/discover-public?email=max%40firma.example': { status: 200, body: { found: false } },
    });
    render(<MailboxWizard onDone={() => undefined} />, stage.container);
    await flush();
    expect(text()).toContain('Erstes Postfach einrichten');
    expect(text()).not.toContain('Später einrichten');
    await vi.advanceTimersByTimeAsync(120);
    expect(document.activeElement?.id).toBe('kv-setup-email');
    await type('#kv-setup-email', ' Max@Web.DE ');
    await submit();
    expect(text()).toContain('Provider automatisch erkannt: imap.web.de:993 (SSL) · Quelle: automatisch');
    expect($('#kv-setup-host')).toBeNull(); // a discovered server is not edited
    expect($<HTMLInputElement>('#kv-setup-label').value).toBe('Web.DE');
    await type('#kv-setup-pw', 'geheim');
    await type('#kv-setup-label', 'Privat');

    button('← Zurück').click();
    await flush();
    expect($<HTMLInputElement>('#kv-setup-email').value).toBe('Max@Web.DE');
    await type('#kv-setup-email', 'max@firma.example');
    await submit();
    expect(text()).toContain('Anbieter nicht automatisch erkannt');
    expect($<HTMLInputElement>('#kv-setup-label').value).toBe('firma.example');
    expect($<HTMLInputElement>('#kv-setup-pw').value).toBe('geheim');
    // The server found for the earlier address does not carry over to this one.
    expect($<HTMLInputElement>('#kv-setup-host').value).toBe('');
    expect($<HTMLInputElement>('#kv-setup-port').value).toBe('993');
    expect(sent.map(path)).toEqual([
      'GET imap/discover-public?email=max%40web.de',
      'GET imap/discover-public?email=max%40firma.example',
    ]);
  });

  it('a test without answer counts as failed: both texts stay, done follows 900 ms later, and no second mailbox is created', async () => {
    const created: SentRequest[] = [];
    serve({
      'GET imap/discover-public?email=neu%40firma.example': { status: 200, body: { found: false } },
      'POST accounts': (req) => {
        created.push(req);
        return { status: 201, body: { ok: true, item: { id: 12 } } };
      },
      'POST accounts/12/test': new Error('connection dropped'),
    });
    const done = vi.fn();
    render(<MailboxWizard onDone={done} onSkip={() => undefined} />, stage.container);
    await type('#kv-setup-email', 'Neu@firma.example');
    await submit();
    await type('#kv-setup-host', ' mail.firma.example ');
    await type('#kv-setup-port', '');
    await type('#kv-setup-pw', 'pw');
    await submit();
    expect(JSON.parse(created[0]!.body!)).toEqual({
      host: 'mail.firma.example', port: 993, encryption: 'ssl', username: 'Neu@firma.example', password: 'pw',
      label: 'firma.example', folder: 'INBOX',
    });
    expect(text()).toContain('Konto angelegt. Teste die Verbindung …');
    expect(text()).toContain('Konto angelegt, aber Verbindungstest fehlgeschlagen: Netzwerkfehler');
    expect(button('Verbinde').disabled).toBe(true);
    expect(button('← Zurück').disabled).toBe(true);
    await submit();
    expect(created).toHaveLength(1);

    await vi.advanceTimersByTimeAsync(899);
    expect(done).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it('a refused creation leaves the wizard on step 2 to try again', async () => {
    let answer: Reply = { status: 402, body: { ok: false, error: 'plan_limit_reached', used: 1, limit: 1 } };
    serve({
      'GET imap/discover-public?email=a%40web.de': ok({ found: true, config: { imap: { host: 'imap.web.de' } } }),
      'POST accounts': () => answer,
      'POST accounts/3/test': ok(),
    });
    const done = vi.fn();
    render(<MailboxWizard onDone={done} />, stage.container);
    await type('#kv-setup-email', 'a@web.de');
    await submit();
    await type('#kv-setup-pw', 'pw');
    await submit();
    expect(text()).toContain('Plan-Limit erreicht — kein weiteres Postfach im aktuellen Plan möglich.');
    expect(button('Verbindung herstellen').disabled).toBe(false);
    answer = { status: 201, body: { ok: true, item: { id: 3 } } };
    await submit();
    expect(text()).toContain('Alles gut — Verbindung steht.');
    expect(text()).not.toContain('Plan-Limit');
    await vi.advanceTimersByTimeAsync(900);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it('leaving before the delay ends reports nothing', async () => {
    serve({
      'GET imap/discover-public?email=a%40web.de': ok({ found: true, config: { imap: { host: 'imap.web.de' } } }),
      'POST accounts': { status: 201, body: { ok: true, item: { id: 3 } } },
      'POST accounts/3/test': ok(),
    });
    const done = vi.fn();
    render(<MailboxWizard onDone={done} />, stage.container);
    await type('#kv-setup-email', 'a@web.de');
    await submit();
    await type('#kv-setup-pw', 'pw');
    await submit();
    render(null, stage.container);
    await vi.advanceTimersByTimeAsync(2000);
    expect(done).not.toHaveBeenCalled();
  });
});

describe('mailbox list', () => {
  const mailbox = (id: number, extra: object = {}) => ({
    id, label: `Box ${id}`, host: `imap${id}.example`, username: `u${id}@example.org`, status: 'active', auth_type: 'basic', ...extra,
  });

  it('keeps the text of a row action through the reload that follows, and runs one action per row', async () => {
    let listed = [mailbox(1), mailbox(2)];
    let test1!: (r: Reply) => void;
    const { sent } = serve({
      'GET accounts': () => ok({ items: listed }),
      'POST accounts/1/test': () => new Promise<Reply>((r) => (test1 = r)),
      'POST accounts/2/pull': ok({ fetched: 3, duplicates: 1 }),
    });
    render(<MailboxesView />, stage.container);
    await flush();
    expect(text()).toContain('2 verbunden');
    const row = (id: number) => $<HTMLElement>(`[data-account-id="${id}"]`);
    const rowButton = (id: number, label: string) =>
      [...row(id).querySelectorAll('button')].find((b) => b.textContent?.includes(label)) as HTMLButtonElement;

    rowButton(1, 'Test').click();
    await flush();
    expect([...row(1).querySelectorAll('button')].every((b) => b.disabled)).toBe(true);
    expect(rowButton(2, 'Abholen').disabled).toBe(false); // rows are independent
    rowButton(2, 'Abholen').click();
    await flush();
    expect(text()).toContain('Box 2: +3 neu · 1 Duplikat');

    listed = [mailbox(1, { last_test_at: 1_700_000_000, last_test_ok: 0, last_test_detail: 'LOGIN fehlgeschlagen' }), mailbox(2)];
    test1({ status: 422, body: { ok: false, error: 'auth_failed' } });
    await flush();
    expect(text()).toContain('Box 1: Test fehlgeschlagen — auth_failed');
    expect(row(1).querySelector('.kv-mb-test-err')?.textContent).toContain('LOGIN fehlgeschlagen');
    expect(sent.map(path)).toEqual(['GET accounts', 'POST accounts/1/test', 'POST accounts/2/pull', 'GET accounts', 'GET accounts']);
  });

  it('a failed reload keeps the list and the refused first load keeps the loading block', async () => {
    let answer: Reply = { status: 503, body: 'down' };
    serve({ 'GET accounts': () => answer });
    render(<MailboxesView />, stage.container);
    await flush();
    expect(text()).toContain('Serverfehler (HTTP 503)');
    expect(text()).toContain('Lade …');
    expect(button('Aktualisieren').disabled).toBe(true);
    answer = ok({ items: [] });
    render(null, stage.container);
    render(<MailboxesView />, stage.container);
    await flush();
    expect(text()).toContain('noch keins');
    expect(text()).toContain('Noch kein Postfach verbunden.');
    answer = ok({ items: [mailbox(1)] });
    button('Aktualisieren').click();
    await flush();
    answer = { status: 500, body: {} };
    button('Aktualisieren').click();
    await flush();
    expect(text()).toContain('Serverfehler (HTTP 500)');
    expect(text()).toContain('Box 1');
  });
});
