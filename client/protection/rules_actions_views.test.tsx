// @vitest-environment happy-dom
// The rules view and the action history rendered against a scripted service: what they ask, in
// which order, and how answers that overlap or arrive late change them.
import { describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { deferred, flush_tasks, ok_reply as ok, route_of as path, script_fetch, serve_routes as serve, view_stage, type Reply } from '../core/testing';
import { format_time } from '../core/format';
import { RulesView } from './rules';
import { ActionHistory } from './actions';

const stage = view_stage();
const { text, all, button } = stage;
const flush = flush_tasks;
const alert_text = () => stage.container.querySelector('[role="alert"]')?.textContent ?? null;
const status_text = () => stage.container.querySelector('[role="status"]')?.textContent ?? null;

function set_value(el: HTMLInputElement | HTMLSelectElement, value: string) {
  el.value = value;
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
}
const field = <T extends HTMLElement>(id: string) => stage.container.querySelector(`#${id}`) as T;

const rule = (id: number, o: object = {}) => ({
  id,
  kind: 'blacklist',
  match_type: 'from_addr',
  pattern: `p${id}@x.de`,
  note: '',
  action: 'quarantine',
  created_at: '2025-03-14T09:05:00Z',
  ...o,
});

describe('rules view', () => {
  it('a first load that fails keeps the loading state under the error and "Aktualisieren" off', async () => {
    serve({ 'GET rules': { status: 503, body: 'down' } });
    render(<RulesView />, stage.container);
    await flush();
    expect(alert_text()).toBe('⚠Serverfehler (HTTP 503)');
    expect(text()).toContain('Lade Regeln …');
    expect(stage.container.querySelector('.kv-count')).toBeNull();
    expect(button('Aktualisieren').disabled).toBe(true);
  });

  it('creates a rule: blank stays off, a whitelist goes with "quarantine", the form keeps its kind', async () => {
    const { sent } = serve({
      'GET rules': [ok({ items: [] }), ok({ items: [rule(5, { kind: 'whitelist', match_type: 'from_domain', pattern: 'bank.de' })] })],
      'POST rules': { status: 201, body: { ok: true, item: rule(5, { kind: 'whitelist', match_type: 'from_domain', pattern: 'bank.de' }) } },
    });
    render(<RulesView />, stage.container);
    await flush();
    expect(text()).toContain('Noch keine eigenen Regeln.');
    expect(stage.container.querySelector('.kv-count')?.textContent).toBe('keine Regeln');

    const submit = button('Regel anlegen');
    set_value(field('kv-rule-pattern'), '   ');
    await flush();
    expect(submit.disabled).toBe(true);

    set_value(field('kv-rule-action'), 'purge');
    await flush();
    expect(text()).toContain('Passende Mails werden beim Scan direkt und unwiderruflich gelöscht.');
    set_value(field('kv-rule-type'), 'from_domain');
    await flush();
    expect(field<HTMLInputElement>('kv-rule-pattern').placeholder).toBe('beispiel-shop.de');
    set_value(field('kv-rule-pattern'), ' @Bank.de ');
    set_value(field('kv-rule-note'), ' Hausbank ');
    set_value(field('kv-rule-kind'), 'whitelist');
    await flush();
    expect(field('kv-rule-action')).toBeNull();
    expect(field<HTMLInputElement>('kv-rule-pattern').value).toBe(' @Bank.de ');
    expect(field<HTMLInputElement>('kv-rule-note').maxLength).toBe(200);

    button('Regel anlegen').click();
    await flush();
    const post = sent.find((r) => r.method === 'POST')!;
    expect(JSON.parse(post.body!)).toEqual({ kind: 'whitelist', match_type: 'from_domain', pattern: '@Bank.de', note: 'Hausbank', action: 'quarantine' });
    expect(status_text()).toBe('✓Regel angelegt: Whitelist · Absender-Domain „bank.de"');
    expect(field<HTMLInputElement>('kv-rule-pattern').value).toBe('');
    expect(field<HTMLInputElement>('kv-rule-note').value).toBe('');
    expect(field<HTMLSelectElement>('kv-rule-kind').value).toBe('whitelist');
    expect(field<HTMLSelectElement>('kv-rule-type').value).toBe('from_domain');
    expect(sent.filter((r) => path(r) === 'GET rules')).toHaveLength(2);
    expect(stage.container.querySelector('.kv-count')?.textContent).toBe('1 Whitelist · 0 Blacklist');
  });

  it('keeps the form and names the numbers when the plan has no rule left', async () => {
    serve({
      'GET rules': ok({ items: [rule(1)] }),
      'POST rules': { status: 402, body: { ok: false, error: 'plan_limit_reached', used: 10, limit: 10 } },
    });
    render(<RulesView />, stage.container);
    await flush();
    set_value(field('kv-rule-pattern'), 'x@y.de');
    await flush();
    button('Regel anlegen').click();
    await flush();
    expect(alert_text()).toBe('⚠Free-Plan-Limit erreicht: 10 von 10 Regeln in Nutzung. Upgrade auf Solo/Plus/Pro (unbegrenzt) im „Konto"-Tab.');
    expect(field<HTMLInputElement>('kv-rule-pattern').value).toBe('x@y.de');
  });

  it('deletes two rules at once, each row busy for itself; a rule gone already keeps its text after the reload', async () => {
    const first = deferred();
    const second = deferred();
    const { sent } = serve({
      'GET rules': [ok({ items: [rule(1), rule(2), rule(3)] }), ok({ items: [rule(2), rule(3)] }), ok({ items: [rule(3)] })],
      'DELETE rules/1': () => first.promise,
      'DELETE rules/2': () => second.promise,
    });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    render(<RulesView />, stage.container);
    await flush();
    const rows = () => all('[data-rule-id]');
    button('Löschen', rows()[0]!).click();
    button('Löschen', rows()[1]!).click();
    await flush();
    expect(confirm.mock.calls[0]![0]).toBe(
      'Regel löschen?\n\nBlacklist · Absender-Adresse „p1@x.de"\n\nBereits verarbeitete Mails bleiben unverändert; künftige Mails werden nicht mehr durch diese Regel gefiltert.',
    );
    expect(rows().map((r) => r.querySelector('button')!.disabled)).toEqual([true, true, false]);

    first.resolve(ok({}));
    await flush();
    expect(status_text()).toBe('✓Regel gelöscht.');
    second.resolve({ status: 404, body: { ok: false, error: 'not_found' } });
    await flush();
    expect(alert_text()).toBe('⚠Regel nicht mehr vorhanden (schon gelöscht?).');
    expect(rows().map((r) => r.dataset.ruleId)).toEqual(['3']);
    expect(sent.filter((r) => path(r) === 'GET rules')).toHaveLength(3);
  });

  it('Cancel deletes nothing; a refused deletion does not reload', async () => {
    const { sent } = serve({
      'GET rules': ok({ items: [rule(1)] }),
      'DELETE rules/1': { status: 500, body: { ok: false, error: 'db' } },
    });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    render(<RulesView />, stage.container);
    await flush();
    button('Löschen').click();
    await flush();
    expect(sent.some((r) => r.method === 'DELETE')).toBe(false);
    confirm.mockReturnValue(true);
    button('Löschen').click();
    await flush();
    expect(alert_text()).toBe('⚠Löschen fehlgeschlagen (HTTP 500)');
    expect(sent.filter((r) => path(r) === 'GET rules')).toHaveLength(1);
  });
});

const act = (id: number, o: object = {}) => ({
  id,
  action: 'quarantine',
  status: 'done',
  actor: 'user',
  subject_snap: `Betreff ${id}`,
  from_addr_snap: `s${id}@x.de`,
  verdict_snap: 'dangerous',
  verdict_score_snap: 90,
  created_at: 1765699500,
  undone_at: null,
  undo_until: 1765785900,
  undo_available: true,
  error_detail: '',
  ...o,
});
// A window that is still open whenever the test runs.
const OPEN_UNTIL = Math.floor(Date.now() / 1000) + 86400;
const ACCOUNTS = ok({ items: [{ id: 1, status: 'active' }, { id: 2, status: 'active' }] });

describe('action history', () => {
  it.each<[string, Reply, string | null, string]>([
    ['the stored mailbox', ACCOUNTS, '2', 'GET actions?page=1&per_page=50&account_id=2'],
    ['the first active mailbox for a stale choice', ACCOUNTS, '9', 'GET actions?page=1&per_page=50&account_id=1'],
    ['no mailbox at all', ok({ items: [] }), null, 'GET actions?page=1&per_page=50'],
    ['a refused mailbox list', { status: 500, body: 'x' }, '2', 'GET actions?page=1&per_page=50'],
    ['a mailbox list without answer', new TypeError('Failed to fetch'), '2', 'GET actions?page=1&per_page=50'],
  ])('reads the log of %s', async (_n, accounts, stored, call) => {
    if (stored !== null) stage.host.settings.set('kv_active_account_id', stored);
    const { sent } = script_fetch((req) => (path(req) === 'GET accounts' ? accounts : ok({ items: [], total: 0 })));
    render(<ActionHistory />, stage.container);
    await flush();
    expect(sent.map(path)).toEqual(['GET accounts', call]);
    expect(text()).toContain('Noch keine Aktionen in der Historie.');
    expect(stage.container.querySelector('.kv-count')?.textContent).toBe('keine Aktionen');
    expect(stage.host.settings.get('kv_active_account_id')).toBe(stored ?? undefined);
  });

  it('pages across 50 and keeps the shown page while the next one loads', async () => {
    const next = deferred();
    serve({
      'GET accounts': ok({ items: [] }),
      'GET actions?page=1&per_page=50': ok({ items: [act(1)], total: 51, retention_days: 30 }),
      'GET actions?page=2&per_page=50': () => next.promise,
    });
    render(<ActionHistory />, stage.container);
    await flush();
    expect(stage.container.querySelector('.kv-pager')?.textContent).toBe('← ZurückSeite 1 von 2Weiter →');
    expect(button('← Zurück').disabled).toBe(true);
    expect(text()).toContain('Free-Plan zeigt nur die letzten 30 Tage im Log. Für unbegrenzte Historie: Upgrade im „Konto"-Tab.');
    button('Weiter →').click();
    await flush();
    expect(all('[data-action-id]').map((r) => r.dataset.actionId)).toEqual(['1']);
    expect(stage.container.querySelector('.kv-empty')).toBeNull();
    next.resolve(ok({ items: [act(2)], total: 51 }));
    await flush();
    expect(all('[data-action-id]').map((r) => r.dataset.actionId)).toEqual(['2']);
    expect(stage.container.querySelector('.kv-pager-text')?.textContent).toBe('Seite 2 von 2');
    expect(button('Weiter →').disabled).toBe(true);
    expect(text()).not.toContain('Free-Plan zeigt');
  });

  it('undoes two rows at once, each busy for itself; a refusal keeps its text after the reload', async () => {
    const one = deferred();
    const two = deferred();
    const { sent } = serve({
      'GET accounts': ok({ items: [] }),
      'GET actions?page=1&per_page=50': ok({ items: [act(1), act(2), act(3, { undo_available: false }), act(4, { undo_available: false, undo_until: OPEN_UNTIL })], total: 4 }),
      'POST actions/1/undo': () => one.promise,
      'POST actions/2/undo': () => two.promise,
    });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    render(<ActionHistory />, stage.container);
    await flush();
    const rows = () => all('[data-action-id]');
    button('Rückgängig', rows()[0]!).click();
    button('Rückgängig', rows()[1]!).click();
    await flush();
    expect(confirm.mock.calls[0]![0]).toBe(
      'Aktion #1 rückgängig machen?\n„Betreff 1" von s1@x.de wird aus der Quarantäne zurück in den Ursprungsordner verschoben.',
    );
    expect(rows().map((r) => r.querySelector('button')?.textContent ?? r.querySelector('.kv-ah-until')?.textContent)).toEqual([
      '\u00a0Undo …',
      '\u00a0Undo …',
      'Rückgängig nicht mehr möglich',
      `Undo bis ${format_time(OPEN_UNTIL, 'datetime2')}`,
    ]);

    two.resolve({ status: 409, body: { ok: false, error: 'undo_expired' } });
    await flush();
    expect(alert_text()).toBe('⚠Undo-Fenster (24h) für diese Aktion ist abgelaufen.');
    expect(rows()[0]!.querySelector('button')!.disabled).toBe(true);
    one.resolve({ status: 500, body: '<html>boom</html>' });
    await flush();
    expect(alert_text()).toBe('⚠Undo fehlgeschlagen: HTTP 500');
    expect(sent.filter((r) => r.url.includes('actions?'))).toHaveLength(3);
  });

  it('an undo without answer says so and does not reload', async () => {
    const { sent } = serve({
      'GET accounts': ok({ items: [] }),
      'GET actions?page=1&per_page=50': ok({ items: [act(1)], total: 1 }),
      'POST actions/1/undo': new TypeError('Failed to fetch'),
    });
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    render(<ActionHistory />, stage.container);
    await flush();
    expect(stage.container.querySelector('.kv-count')?.textContent).toBe('1 Aktion');
    button('Rückgängig').click();
    await flush();
    expect(alert_text()).toBe('⚠Netzwerkfehler beim Undo.');
    expect(sent.filter((r) => r.url.includes('actions?'))).toHaveLength(1);
    expect(button('Rückgängig').disabled).toBe(false);
  });
});
