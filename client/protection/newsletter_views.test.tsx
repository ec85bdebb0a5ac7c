// @vitest-environment happy-dom
// The newsletter and sender views rendered against a scripted service: the order of their calls,
// the danger warning's roads, and the answers a live search must drop.
import { describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { deferred, flush_tasks, ok_reply as ok, route_of as path, serve_routes as serve, view_stage, type SentRequest } from '../core/testing';
import { NewsletterView } from './newsletters';
import { SenderView } from './senders';

const stage = view_stage();
const { text, all } = stage;
const button = (label: string, within?: ParentNode) => stage.button(label, within, true);
const flush = flush_tasks;
const row = (addr: string) => stage.container.querySelector(`[data-from="${addr}"]`) as HTMLElement;
const calls = (sent: SentRequest[]) => sent.map(path);

const ACCOUNTS = ok({ items: [{ id: 3, label: 'Privat', host: 'imap.example', status: 'active' }] });
const DANGER_QUERY = 'GET inbox/senders?account_id=3&page=1&per_page=500&unsub_only=1';
const RISKY = 'promo@risky.example';
const CLEAN = 'news@clean.example';
const SUBS = ok({
  items: [
    { from_addr: RISKY, from_name: 'Prämien', msg_count: 2 },
    { from_addr: CLEAN, from_name: 'Clean', msg_count: 1, last_unsub: { api_status: 'needs_manual', manual_url: 'https://clean.example/abmelden' } },
  ],
});
const DANGER = ok({ items: [{ from_addr: RISKY, from_addr_lc: RISKY, dangerous_count: 1, has_unsub: true }], total: 1 });

describe('newsletter view', () => {
  it('without a mailbox asks for the list without account_id', async () => {
    const { sent } = serve({
      'GET accounts': ok({ items: [] }),
      'GET subscriptions': ok({ items: [] }),
      'GET inbox/senders?account_id=0&page=1&per_page=500&unsub_only=1': ok({ items: [] }),
    });
    render(<NewsletterView />, stage.container);
    await flush();
    expect(calls(sent)).toEqual([
      'GET accounts',
      'GET subscriptions',
      'GET inbox/senders?account_id=0&page=1&per_page=500&unsub_only=1',
    ]);
    expect(text()).toContain('Aktuell keine Newsletter mit erkanntem List-Unsubscribe-Header.');
    expect(stage.container.querySelector('.kv-count')?.textContent).toBe('keine');
  });

  it('opens the page a clean newsletter answers with, and keeps the notice over the reloaded list', async () => {
    stage.host.handlers.open_external = () => null;
    const { sent } = serve({
      'GET accounts': ACCOUNTS,
      'GET subscriptions?account_id=3': SUBS,
      [DANGER_QUERY]: DANGER,
      'POST subscriptions/unsubscribe': { status: 200, body: { ok: false, needs_manual: true, api: { manual_url: 'https://clean.example/bestaetigen' } } },
    });
    const confirm = vi.spyOn(window, 'confirm');
    render(<NewsletterView />, stage.container);
    await flush();
    expect(row(CLEAN).textContent).toContain('Aktion nötig');
    button('↗ Abmelde-Seite', row(CLEAN)).click();
    await flush();
    expect(confirm).not.toHaveBeenCalled();
    expect(stage.host.calls.filter((c) => c.op === 'open_external').map((c) => c.args.url)).toEqual(['https://clean.example/bestaetigen']);
    expect(calls(sent).slice(3)).toEqual(['POST subscriptions/unsubscribe', 'GET subscriptions?account_id=3', DANGER_QUERY]);
    expect(stage.container.querySelector('[role="status"]')?.textContent).toBe(`✓${CLEAN}: Abmelde-Seite im Browser geöffnet — dort noch bestätigen.`);
  });

  it('warns before unsubscribing from a sender with dangerous mail and blocks instead without asking again', async () => {
    const { sent } = serve({
      'GET accounts': ACCOUNTS,
      'GET subscriptions?account_id=3': SUBS,
      [DANGER_QUERY]: DANGER,
      'POST inbox/senders/block': ok({ existed: false }),
    });
    const confirm = vi.spyOn(window, 'confirm');
    render(<NewsletterView />, stage.container);
    await flush();
    expect(row(RISKY).textContent).toContain('gefährliche Mails');
    expect(row(CLEAN).textContent).not.toContain('gefährliche Mails');

    button('Abmelden', row(RISKY)).click();
    await flush();
    const dialog = stage.container.querySelector('[role="dialog"]') as HTMLElement;
    expect(dialog.getAttribute('aria-labelledby')).toBe('kv-danger-title');
    expect(dialog.textContent).toContain('bestätigen dem Absender nur, dass deine Adresse gelesen wird');
    expect(document.activeElement?.textContent).toBe('Abbrechen');
    expect(calls(sent)).not.toContain('POST subscriptions/unsubscribe');

    button('Blocken', dialog).click();
    await flush();
    expect(stage.container.querySelector('[role="dialog"]')).toBeNull();
    expect(confirm).not.toHaveBeenCalled();
    expect(JSON.parse(sent.find((r) => path(r) === 'POST inbox/senders/block')!.body!)).toEqual({ from_addr: RISKY });
    expect(calls(sent)).not.toContain('POST subscriptions/unsubscribe');
    expect(stage.container.querySelector('[role="status"]')?.textContent).toBe(`✓${RISKY}: blockiert (Regel angelegt).`);
  });

  it('shows the rows before the danger marks, and warns when the danger check fails', async () => {
    const danger = deferred();
    const { sent } = serve({
      'GET accounts': ACCOUNTS,
      'GET subscriptions?account_id=3': SUBS,
      [DANGER_QUERY]: () => danger.promise,
    });
    render(<NewsletterView />, stage.container);
    await flush();
    // The sender list has not answered: the rows are there all the same, and refresh works.
    expect(row(CLEAN)).not.toBeNull();
    expect(button('Aktualisieren').disabled).toBe(false);
    danger.reject(new Error('dropped'));
    await flush();
    expect(stage.container.querySelector('[role="alert"]')).toBeNull();
    // Without the check the guard stays shut, even for a sender nobody knows to be dangerous.
    button('Abmelden', row(RISKY)).click();
    await flush();
    const dialog = stage.container.querySelector('[role="dialog"]') as HTMLElement;
    expect(dialog.textContent).toContain(`Ob ${RISKY} gefährliche Mails geschickt hat, konnte gerade nicht geprüft werden.`);
    expect(calls(sent)).not.toContain('POST subscriptions/unsubscribe');
  });

  it('goes ahead after the warning when asked to, and Escape cancels it', async () => {
    const { sent } = serve({
      'GET accounts': ACCOUNTS,
      'GET subscriptions?account_id=3': SUBS,
      [DANGER_QUERY]: DANGER,
      'POST subscriptions/unsubscribe': ok({ already: false }),
    });
    render(<NewsletterView />, stage.container);
    await flush();
    button('Abmelden', row(RISKY)).click();
    await flush();
    stage.container.querySelector('[role="dialog"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await flush();
    expect(stage.container.querySelector('[role="dialog"]')).toBeNull();
    button('Abmelden', row(RISKY)).click();
    await flush();
    button('Trotzdem abmelden').click();
    await flush();
    expect(calls(sent).filter((c) => c.startsWith('POST'))).toEqual(['POST subscriptions/unsubscribe']);
    expect(stage.container.querySelector('[role="status"]')?.textContent).toBe(`✓${RISKY}: abgemeldet.`);
  });

  it('blocks a dead-link sender on OK without a second question', async () => {
    const { sent } = serve({
      'GET accounts': ACCOUNTS,
      'GET subscriptions?account_id=3': SUBS,
      [DANGER_QUERY]: ok({ items: [] }),
      'POST subscriptions/unsubscribe': { status: 422, body: { ok: false, reason: 'endpoints_dead' } },
      'POST inbox/senders/block': ok({ existed: true }),
    });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    render(<NewsletterView />, stage.container);
    await flush();
    button('Abmelden', row(RISKY)).click();
    await flush();
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(confirm.mock.calls[0]![0]).toMatch(/die Abmelde-URL ist tot\.\n\nDirekt blockieren\?/);
    expect(calls(sent).filter((c) => c.startsWith('POST'))).toEqual(['POST subscriptions/unsubscribe', 'POST inbox/senders/block']);
    expect(stage.container.querySelector('[role="status"]')?.textContent).toBe(`✓${RISKY}: Regel existiert bereits.`);
  });

  it('reports a failed purge as an error, not as "keine Änderung"', async () => {
    serve({
      'GET accounts': ACCOUNTS,
      'GET subscriptions?account_id=3': SUBS,
      [DANGER_QUERY]: ok({ items: [] }),
      'POST subscriptions/purge': { status: 502, body: { ok: false, error: 'connect_failed' } },
    });
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    render(<NewsletterView />, stage.container);
    await flush();
    button('Alle löschen', row(CLEAN)).click();
    await flush();
    expect(stage.container.querySelector('[role="alert"]')?.textContent).toBe('⚠Löschen fehlgeschlagen: connect_failed');
    expect(stage.container.querySelector('[role="status"]')).toBeNull();
  });
});

const SENDERS_URL = (q: string) => `GET inbox/senders?account_id=3&page=1&per_page=100${q}`;
const sender = (addr: string, o: object = {}) => ({ from_addr: addr, from_addr_lc: addr, msg_count: 2, ...o });

describe('sender view', () => {
  it('shows the answer of the newest search when an earlier one comes back late', async () => {
    const slow = deferred();
    serve({
      'GET accounts': ACCOUNTS,
      [SENDERS_URL('')]: ok({ items: [sender('a@x.example'), sender('b@x.example')], total: 2 }),
      [SENDERS_URL('&q=s')]: () => slow.promise,
      [SENDERS_URL('&q=sp')]: ok({ items: [sender('spam@x.example')], total: 1 }),
    });
    render(<SenderView />, stage.container);
    await flush();
    const input = stage.container.querySelector('input[type="search"]') as HTMLInputElement;
    for (const v of ['s', 'sp']) {
      input.value = v;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await flush();
    }
    expect(all('[data-from]').map((r) => r.dataset.from)).toEqual(['spam@x.example']);
    slow.resolve(ok({ items: [sender('late@x.example')], total: 1 }));
    await flush();
    expect(all('[data-from]').map((r) => r.dataset.from)).toEqual(['spam@x.example']);
    expect(stage.container.querySelector('.kv-count')?.textContent).toBe('1 Absender');
  });

  it('lifts nothing without a rule id: error and reload, no question', async () => {
    const { sent } = serve({
      'GET accounts': ACCOUNTS,
      [SENDERS_URL('')]: ok({ items: [sender('a@x.example', { sender_blocked: true })], total: 1 }),
    });
    const confirm = vi.spyOn(window, 'confirm');
    render(<SenderView />, stage.container);
    await flush();
    button('↺ Rückgängig').click();
    await flush();
    expect(confirm).not.toHaveBeenCalled();
    expect(calls(sent)).toEqual(['GET accounts', SENDERS_URL(''), SENDERS_URL('')]);
    expect(stage.container.querySelector('[role="alert"]')?.textContent).toBe('⚠Keine Regel gefunden — bereits entfernt?');
  });

  it('destroys only after the box is ticked in its own dialog', async () => {
    const { sent } = serve({
      'GET accounts': ACCOUNTS,
      [SENDERS_URL('')]: ok({ items: [sender('a@x.example', { msg_count: 1, purge_total: 1 })], total: 1 }),
      'POST inbox/senders/purge': ok({ deleted: 1 }),
    });
    const confirm = vi.spyOn(window, 'confirm');
    render(<SenderView />, stage.container);
    await flush();
    const open = async () => {
      button('Vernichten', row('a@x.example')).click();
      await flush();
      return stage.container.querySelector('[role="dialog"]') as HTMLElement;
    };
    let dialog = await open();
    const box = dialog.querySelector('input[type="checkbox"]') as HTMLInputElement;
    expect(document.activeElement).toBe(box);
    expect(dialog.querySelector('#kv-purge-title')?.textContent).toBe('1 Mail vernichten?');
    expect(button('Vernichten', dialog).disabled).toBe(true);
    box.click();
    await flush();
    expect(button('Vernichten', dialog).disabled).toBe(false);
    dialog.querySelector('p')!.click(); // inside the panel: stays open
    await flush();
    expect(stage.container.querySelector('[role="dialog"]')).not.toBeNull();
    (stage.container.querySelector('.kv-modal-overlay') as HTMLElement).click(); // the layer: cancels
    await flush();
    expect(stage.container.querySelector('[role="dialog"]')).toBeNull();

    dialog = await open();
    expect(button('Vernichten', dialog).disabled).toBe(true); // reopened clear
    (dialog.querySelector('input[type="checkbox"]') as HTMLInputElement).click();
    await flush();
    button('Vernichten', dialog).click();
    await flush();
    expect(confirm).not.toHaveBeenCalled();
    expect(calls(sent).filter((c) => c.startsWith('POST'))).toEqual(['POST inbox/senders/purge']);
    expect(stage.container.querySelector('[role="status"]')?.textContent).toBe('✓a@x.example: 1 gelöscht.');
  });
});
