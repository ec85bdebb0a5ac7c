// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { deferred, flush_tasks, ok_reply as ok, route_of as path, serve_routes as serve, view_stage, type Reply, type SentRequest } from '../core/testing';
import { InboxList } from './inbox';
import { MessageDetail } from './message_detail';

const stage = view_stage();
const { text, all, button } = stage;
const flush = flush_tasks;
const bodyOf = (r: SentRequest) => JSON.parse(r.body ?? 'null');

const ACCOUNTS = ok({
  items: [
    { id: 1, label: 'Privat', host: 'imap.one.example', status: 'paused' },
    { id: 2, label: null, host: 'imap.two.example', status: 'active' },
  ],
});
const msg = (id: number, extra: object = {}) => ({
  id,
  from_name: `Sender ${id}`,
  from_addr: `s${id}@mail.example`,
  subject: `Betreff ${id}`,
  scan_verdict: 'dangerous',
  scan_score: 80,
  received_at: Math.floor(Date.now() / 1000) - 120,
  ...extra,
});
const NO_RULES = ok({ items: [] });

describe('inbox list', () => {
  it('picks the first active mailbox for a stale choice, asks in order, and writes the key only on a tab change', async () => {
    stage.host.settings.set('kv_active_account_id', '99');
    const { sent } = serve({
      'GET accounts': ACCOUNTS,
      'GET inbox/messages?account_id=2&per_page=25&page=1': ok({ items: [msg(5)] }),
      'GET inbox/messages?account_id=1&per_page=25&page=1': ok({ items: [msg(6), msg(7)] }),
      'GET rules': NO_RULES,
    });
    render(<InboxList onOpenMessage={() => {}} onManageMailboxes={() => {}} />, stage.container);
    expect(stage.container.querySelector('[aria-busy="true"]')).not.toBeNull(); // skeleton first
    await flush();
    const tabs = all('[role="tab"]');
    expect(tabs.map((t) => t.textContent)).toEqual(['Privat (pausiert)', 'imap.two.example']);
    expect(tabs[1]!.getAttribute('aria-selected')).toBe('true');
    expect(stage.container.querySelector('.kv-count')?.textContent).toBe('1 Nachricht · imap.two.example');
    expect(stage.host.settings.get('kv_active_account_id')).toBe('99');

    tabs[1]!.click(); // the active tab: nothing
    await flush();
    expect(sent.filter((r) => r.url.includes('inbox/messages'))).toHaveLength(1);

    tabs[0]!.click();
    await flush();
    expect(stage.host.settings.get('kv_active_account_id')).toBe('1');
    expect(all('.kv-msg').map((r) => r.dataset.messageId)).toEqual(['6', '7']);
  });

  it('drops the answer of a mailbox that is no longer shown', async () => {
    const slow = deferred();
    serve({
      'GET accounts': ACCOUNTS,
      'GET inbox/messages?account_id=2&per_page=25&page=1': () => slow.promise,
      'GET inbox/messages?account_id=1&per_page=25&page=1': ok({ items: [msg(6)] }),
      'GET rules': NO_RULES,
    });
    render(<InboxList onOpenMessage={() => {}} onManageMailboxes={() => {}} />, stage.container);
    await flush();
    all('[role="tab"]')[0]!.click();
    await flush();
    slow.resolve(ok({ items: [msg(5), msg(8)] }));
    await flush();
    expect(all('.kv-msg').map((r) => r.dataset.messageId)).toEqual(['6']);
    expect(stage.container.querySelector('.kv-count')?.textContent).toBe('1 Nachricht · Privat');
  });

  it.each<[string, Reply, Reply, string]>([
    ['message list 503', { status: 503, body: '<html>down</html>' }, NO_RULES, 'Serverfehler (HTTP 503)'],
    ['rule list without answer', ok({ items: [] }), new TypeError('Failed to fetch'), 'Netzwerkfehler.'],
  ])('%s shows its text and no body', async (_n, messages, rules, alert) => {
    serve({
      'GET accounts': ok({ items: [{ id: 2, host: 'imap.two.example', status: 'active' }] }),
      'GET inbox/messages?account_id=2&per_page=25&page=1': messages,
      'GET rules': rules,
    });
    render(<InboxList onOpenMessage={() => {}} onManageMailboxes={() => {}} />, stage.container);
    await flush();
    expect(stage.container.querySelector('[role="alert"]')?.textContent).toBe(`⚠${alert}`);
    expect(stage.container.querySelector('.kv-count')).toBeNull();
    expect(stage.container.querySelector('.kv-empty')).toBeNull();
    expect(all('[role="tab"]')).toHaveLength(0); // one mailbox: no tabs
  });

  it('shows the no-mailbox state with the portal host and cannot pull', async () => {
    serve({ 'GET accounts': { status: 500, body: 'x' } });
    render(<InboxList onOpenMessage={() => {}} onManageMailboxes={() => {}} />, stage.container);
    await flush();
    expect(text()).toContain('Noch kein Postfach verbunden.');
    expect(text()).toContain('Verbinde im Portal auf svc.test ein IMAP-Konto — die App nutzt es dann automatisch.');
    expect(button('Jetzt abholen').disabled).toBe(true);
  });

  it('opens a row through its open button; the other button sits beside it and only asks', async () => {
    serve({
      'GET accounts': ok({ items: [{ id: 2, host: 'h', status: 'active' }] }),
      'GET inbox/messages?account_id=2&per_page=25&page=1': ok({ items: [msg(5), msg(6, { scan_verdict: 'clean' })] }),
      'GET rules': NO_RULES,
    });
    const open = vi.fn();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    render(<InboxList onOpenMessage={open} onManageMailboxes={() => undefined} />, stage.container);
    await flush();
    const [row5, row6] = all('.kv-msg');
    expect(row5!.getAttribute('role')).toBeNull(); // no control around the row's controls
    row6!.querySelector<HTMLButtonElement>('.kv-msg-open')!.click();
    row5!.querySelector<HTMLButtonElement>('.kv-msg-open')!.click();
    expect(open.mock.calls).toEqual([[6], [5]]);

    const safe = button('Als sicher');
    expect(safe.closest('.kv-msg-open')).toBeNull();
    expect(row6!.textContent).not.toContain('Als sicher'); // a clean mail offers nothing
    safe.click();
    expect(open).toHaveBeenCalledTimes(2);
    expect(confirm).toHaveBeenCalledTimes(1); // the click asked, and Cancel stopped it
  });

  it('↑/↓ and j/k move the focus between rows, Enter opens; typing in a field moves nothing', async () => {
    serve({
      'GET accounts': ok({ items: [{ id: 2, host: 'h', status: 'active' }] }),
      'GET inbox/messages?account_id=2&per_page=25&page=1': ok({ items: [msg(5), msg(6), msg(7)] }),
      'GET rules': NO_RULES,
    });
    const open = vi.fn();
    render(<InboxList onOpenMessage={open} onManageMailboxes={() => {}} />, stage.container);
    await flush();
    const key = (k: string, on: EventTarget = document.activeElement ?? document.body) => {
      const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
      on.dispatchEvent(e);
      return e;
    };
    // The focus sits on a row's open button; its row names the message.
    const focused = () => document.activeElement?.closest<HTMLElement>('.kv-msg')?.dataset?.messageId;
    expect(key('ArrowDown', document.body).defaultPrevented).toBe(true);
    expect(focused()).toBe('5');
    key('j');
    key('j');
    key('j');
    expect(focused()).toBe('7');
    key('k');
    key('ArrowUp');
    key('ArrowUp');
    expect(focused()).toBe('5');
    expect(document.activeElement?.classList.contains('kv-msg-open')).toBe(true);
    (document.activeElement as HTMLButtonElement).click(); // what Enter does on a button in a browser
    expect(open.mock.calls).toEqual([[5]]);

    const field = document.createElement('input');
    stage.container.appendChild(field);
    field.focus();
    expect(key('j', field).defaultPrevented).toBe(false);
    expect(document.activeElement).toBe(field);
  });

  it('back from the detail, the focus sits on the row that was opened', async () => {
    serve({
      'GET accounts': ok({ items: [{ id: 2, host: 'h', status: 'active' }] }),
      'GET inbox/messages?account_id=2&per_page=25&page=1': ok({ items: [msg(5), msg(6), msg(7)] }),
      'GET rules': NO_RULES,
    });
    render(<InboxList onOpenMessage={() => {}} onManageMailboxes={() => {}} focusId={6} />, stage.container);
    await flush();
    expect(document.activeElement?.closest<HTMLElement>('.kv-msg')?.dataset.messageId).toBe('6');
  });

  it.each([
    [{ status: 'active', last_test_ok: 1, last_test_detail: 'Verbindung ok.' }, null],
    [
      { status: 'active', last_test_ok: 0, last_test_detail: 'Anmeldung abgelehnt' },
      'Letzter Verbindungstest von „Privat" fehlgeschlagenAnmeldung abgelehnt',
    ],
    [{ status: 'error', last_test_ok: 0, last_test_detail: 'Server nicht erreichbar' }, 'Postfach „Privat" meldet einen FehlerServer nicht erreichbar'],
  ])('mailbox health %j: a warning above the list with the way to the mailboxes', async (health, warning) => {
    serve({
      'GET accounts': ok({ items: [{ id: 2, label: 'Privat', host: 'h', ...health }] }),
      'GET inbox/messages?account_id=2&per_page=25&page=1': ok({ items: [msg(5)] }),
      'GET rules': NO_RULES,
    });
    const manage = vi.fn();
    render(<InboxList onOpenMessage={() => {}} onManageMailboxes={manage} />, stage.container);
    await flush();
    const shown = stage.container.querySelector('.kv-mailbox-health');
    expect(shown?.textContent ?? null).toBe(warning);
    if (!warning) return;
    // Above the list, and not announced as an error of the view.
    expect(shown!.compareDocumentPosition(stage.container.querySelector('.kv-card-list')!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(stage.container.querySelector('[role="alert"]')).toBeNull();
    button('Postfächer verwalten').click();
    expect(manage).toHaveBeenCalledTimes(1);
  });

  it('marks a sender safe: every row of that sender shows "sicher" at once', async () => {
    const { sent } = serve({
      'GET accounts': ok({ items: [{ id: 2, host: 'h', status: 'active' }] }),
      'GET inbox/messages?account_id=2&per_page=25&page=1': ok({
        items: [msg(5, { from_addr: 'Bad@X.example' }), msg(6, { from_addr: 'bad@x.example', scan_verdict: 'suspicious' }), msg(7)],
      }),
      'GET rules': NO_RULES,
      'POST rules': { status: 201, body: { ok: true, item: { id: 1 } } },
    });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    render(<InboxList onOpenMessage={() => {}} onManageMailboxes={() => {}} />, stage.container);
    await flush();
    all('.kv-msg')[0]!.querySelector<HTMLButtonElement>('.kv-msg-safe')!.click();
    await flush();
    expect(confirm.mock.calls[0]![0]).toMatch(/^bad@x\.example als sicher eintragen\?\n\nKünftige Mails/);
    expect(bodyOf(sent.find((r) => r.method === 'POST')!)).toEqual({
      kind: 'whitelist',
      match_type: 'from_addr',
      pattern: 'bad@x.example',
      note: 'Aus Inbox-Zeile 5',
    });
    const rows = all('.kv-msg');
    expect(rows.map((r) => r.querySelector('.kv-badge-clean')?.textContent ?? '')).toEqual(['sicher', 'sicher', '']);
    expect(rows.map((r) => !!r.querySelector('.kv-msg-safe'))).toEqual([false, false, true]);
    expect(text()).toContain('bad@x.example: als sicher eingetragen — künftige Mails werden nicht mehr markiert.');
  });

  it('pulls, reloads and says what came in; a failed pull replaces the notice by its error', async () => {
    let round = 0;
    serve({
      'GET accounts': ok({ items: [{ id: 2, host: 'h', status: 'active' }] }),
      'GET inbox/messages?account_id=2&per_page=25&page=1': () => ok({ items: round === 0 ? [msg(5)] : [msg(9), msg(5)] }),
      'GET rules': NO_RULES,
      'POST accounts/2/pull': () => (round++ === 0 ? ok({ fetched: 1, scanned: 1, duplicates: 1 }) : new TypeError('reset')),
    });
    render(<InboxList onOpenMessage={() => {}} onManageMailboxes={() => {}} />, stage.container);
    await flush();
    button('Jetzt abholen').click();
    await flush();
    expect(text()).toContain('Abgeholt: +1 neu · 1 Duplikat · 1 gescannt');
    expect(all('.kv-msg')).toHaveLength(2);
    button('Jetzt abholen').click();
    await flush();
    expect(stage.container.querySelector('[role="alert"]')?.textContent).toBe('⚠Netzwerkfehler beim Abholen.');
    expect(stage.container.querySelector('[role="status"]')).toBeNull();
    expect(button('Jetzt abholen').disabled).toBe(false);
  });

  it('hides quarantined and blocked mail until their chips are switched on', async () => {
    serve({
      'GET accounts': ok({ items: [{ id: 2, label: 'L', host: 'h', status: 'active' }] }),
      'GET inbox/messages?account_id=2&per_page=25&page=1': ok({
        items: [msg(5, { quarantine_action_id: 3 }), msg(6, { from_addr: 'x@phish.example' })],
      }),
      'GET rules': ok({ items: [{ kind: 'blacklist', match_type: 'from_domain', pattern: 'phish.example' }] }),
    });
    render(<InboxList onOpenMessage={() => {}} onManageMailboxes={() => {}} />, stage.container);
    await flush();
    expect(text()).toContain('Alle Nachrichten sind ausgeblendet.');
    expect(text()).toContain('1 in Quarantäne · 1 Mail von blockierten Absendern · klick oben rechts');
    button('Quar. (1)').click();
    await flush();
    expect(all('.kv-msg').map((r) => r.dataset.messageId)).toEqual(['5']);
    expect(stage.container.querySelector('.kv-count')?.textContent).toBe('1 Nachricht · 1 Mail von blockierten Absendern · L');
    expect(button('Quar. (1)').textContent).toBe('🛡 Quar. (1) ✓');
    expect(button('Quar. (1)').title).toBe('1 Quarantäne-Mail aktuell sichtbar — Klick zum Ausblenden');
  });
});

const DANGEROUS = {
  id: 42,
  from_name: 'Paypal Service',
  from_addr: 'service@paypa1.example',
  subject: 'Konto gesperrt',
  scan_verdict: 'dangerous',
  scan_score: 130,
  scan_status: 'done',
  scan_reasons: [
    { rule: 'llm_analysis', description: 'Absender gefälscht.; Link führt woanders hin.', score: 91 },
    { rule: 'sender_spoof', score: 45, description: 'Anzeigename passt nicht' },
    'Link auf IP-Adresse',
  ],
  llm_feedback: { thumbs: 'up' },
  sender_suggestion: { kind: 'blacklist', from_addr: 'service@paypa1.example', reason_text: 'Oft gemeldet' },
  body_preview: 'Hallo,\nbitte bestätigen',
  date_hdr: '2025-03-14T09:05:00',
  campaign_count: 5,
  body_fingerprint: 'fp 1',
};

describe('message detail', () => {
  function show(onGone = vi.fn(), onBack = vi.fn()) {
    render(<MessageDetail messageId={42} onBack={onBack} onGone={onGone} />, stage.container);
    return { onGone, onBack };
  }

  it('explains a dangerous mail: clamped score, AI bullets, reasons, facts', async () => {
    serve({ 'GET inbox/messages/42': { status: 200, body: { item: DANGEROUS } } });
    show();
    expect(text()).toContain('Lade …');
    await flush();
    const t = text();
    expect(t).toContain('Gefährlich');
    expect(t).toContain('Risikoscore 100 von 100');
    expect(all('.kv-ai-card li').map((li) => li.textContent)).toEqual(['Absender gefälscht', 'Link führt woanders hin']);
    expect(t).toContain('KI-Bewertung · 91/100');
    expect(button('👍').textContent).toBe('👍 Passt');
    expect(all('.kv-reason-chip').map((c) => c.textContent)).toEqual(['🧠LLM-Analyse+91', '👥Absender-Spoofing+45', 'Link auf IP-Adresse']);
    expect(all('.kv-fact-chip').map((c) => c.textContent)).toEqual(['✉ 14.03.2025, 09:05', '📂 INBOX', '📇 Kampagne · 5 Mails']);
    expect(t).toContain('Für service@paypa1.example');
  });

  it.each([
    [{ scan_status: 'scanning' }, 'Diese Nachricht wurde noch nicht bewertet — klicke unten auf „↻ Erneut scannen" oder warte auf den nächsten Scan-Lauf.', '⏳Ungeprüft'],
    [{ scan_score: 'n/a' }, 'Risikoscore — von 100', '⛔Gefährlich'],
    [{ scan_score: undefined }, 'Risikoscore — von 100', '⛔Gefährlich'],
  ])('a verdict without a usable score (%j) has neither big number nor bar', async (extra, line, head) => {
    serve({ 'GET inbox/messages/42': { status: 200, body: { ...DANGEROUS, ...extra } } });
    show();
    await flush();
    const card = stage.container.querySelector('.kv-verdict-card')!;
    expect(card.querySelector('.kv-subtle')?.textContent).toBe(line);
    expect(card.textContent).toBe(head + line);
    expect(card.querySelector('.kv-score-bar')).toBeNull();
  });

  it('Escape and Backspace go back, not from a form field and not while an action runs', async () => {
    const late = deferred();
    serve({
      'GET inbox/messages/42': { status: 200, body: { item: DANGEROUS } },
      'POST inbox/messages/42/rescan': () => late.promise,
    });
    const { onBack } = show();
    await flush();
    const key = (k: string, on: EventTarget = document.body) => on.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
    key('Escape');
    key('Backspace');
    expect(onBack).toHaveBeenCalledTimes(2);
    const field = document.createElement('input');
    stage.container.appendChild(field);
    key('Backspace', field);
    button('Erneut scannen').click();
    key('Escape');
    expect(onBack).toHaveBeenCalledTimes(2);
  });

  it('a message of another mailbox makes that mailbox the active one', async () => {
    stage.host.settings.set('kv_active_account_id', '1');
    serve({ 'GET inbox/messages/42': { status: 200, body: { item: { ...DANGEROUS, account_id: 2 } } } });
    show();
    await flush();
    expect(stage.host.settings.get('kv_active_account_id')).toBe('2');
  });

  it('drops a record that arrives after the view was left', async () => {
    const late = deferred();
    serve({ 'GET inbox/messages/42': () => late.promise });
    show();
    render(null, stage.container);
    late.resolve({ status: 404, body: {} });
    await flush();
    expect(text()).toBe('');
  });

  it('runs one action at a time and reports the quarantine as gone', async () => {
    const q = deferred();
    const { sent } = serve({
      'GET inbox/messages/42': { status: 200, body: DANGEROUS },
      'POST inbox/messages/42/quarantine': () => q.promise,
    });
    const { onGone } = show();
    await flush();
    button('In Quarantäne').click();
    await flush();
    expect(button('Verschiebe').disabled).toBe(true);
    expect(button('Erneut scannen').disabled).toBe(true);
    expect(button('Zurück').disabled).toBe(true);
    button('Erneut scannen').click(); // disabled: nothing is sent
    expect(sent.map(path)).toEqual(['GET inbox/messages/42', 'POST inbox/messages/42/quarantine']);
    q.resolve(ok({}));
    await flush();
    expect(onGone).toHaveBeenCalledTimes(1);
  });

  it.each<[string, Reply, string]>([
    ['already', { status: 409, body: { ok: false, error: 'already_quarantined' } }, 'Diese Nachricht ist bereits in Quarantäne.'],
    ['table', { status: 502, body: { ok: false, error: 'move_failed' } }, 'IMAP-Verschieben fehlgeschlagen.'],
    ['html', { status: 500, body: '<html>' }, 'Aktion fehlgeschlagen (HTTP 500).'],
    ['dropped', new TypeError('reset'), 'Netzwerkfehler.'],
  ])('a failed quarantine (%s) keeps the record and the actions', async (_n, reply, alert) => {
    serve({ 'GET inbox/messages/42': { status: 200, body: DANGEROUS }, 'POST inbox/messages/42/quarantine': reply });
    const { onGone } = show();
    await flush();
    button('In Quarantäne').click();
    await flush();
    expect(stage.container.querySelector('[role="alert"]')?.textContent).toBe(`⚠${alert}`);
    expect(onGone).not.toHaveBeenCalled();
    expect(button('In Quarantäne').disabled).toBe(false);
    expect(text()).toContain('Gefährlich');
  });

  it('asks before purging and before a rule; Cancel sends nothing', async () => {
    const { sent } = serve({ 'GET inbox/messages/42': { status: 200, body: DANGEROUS } });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    show();
    await flush();
    button('Endgültig löschen').click();
    button('⛔ Domain').click();
    expect(confirm.mock.calls.map((c) => c[0])).toEqual([
      'Diese Nachricht wird endgültig vom IMAP-Server und aus Kivora gelöscht. Nicht rückgängig zu machen. Fortfahren?',
      'Alle künftigen Mails von *@paypa1.example als gefährlich markieren?\n\nEs wird eine Blacklist-Regel angelegt. Bereits vorhandene Mails bleiben unverändert.',
    ]);
    expect(sent).toHaveLength(1);
  });

  it('answers a blank sender without asking', async () => {
    serve({ 'GET inbox/messages/42': { status: 200, body: { ...DANGEROUS, from_addr: '   ' } } });
    const confirm = vi.spyOn(window, 'confirm');
    show();
    await flush();
    expect(button('✓ Absender').disabled).toBe(false);
    button('✓ Absender').click();
    await flush();
    expect(confirm).not.toHaveBeenCalled();
    expect(text()).toContain('Kein Absender bekannt.');
  });

  it('puts the thumbs back only when the feedback call got no answer', async () => {
    let fail = true;
    const { sent } = serve({
      'GET inbox/messages/42': { status: 200, body: DANGEROUS },
      'POST inbox/messages/42/llm-feedback': () => (fail ? new TypeError('reset') : { status: 500, body: 'x' }),
    });
    show();
    await flush();
    button('👎').click();
    await flush();
    expect(button('👍').textContent).toBe('👍 Passt');
    fail = false;
    button('👎').click();
    await flush();
    expect(button('👎').textContent).toBe('👎 Daneben');
    expect(bodyOf(sent.at(-1)!)).toEqual({ thumbs: 'down', note: '' });
  });

  it('dismisses the suggestion for this showing, applies it, and rescans without losing either', async () => {
    const { sent } = serve({
      'GET inbox/messages/42': { status: 200, body: DANGEROUS },
      'POST rules': ok({}),
      'POST inbox/messages/42/rescan': ok({ item: { ...DANGEROUS, scan_score: 20, scan_verdict: 'clean' } }),
    });
    show();
    await flush();
    button('Absender blockieren').click();
    await flush();
    expect(bodyOf(sent.at(-1)!)).toEqual({ kind: 'blacklist', match_type: 'from_addr', pattern: 'service@paypa1.example' });
    expect(text()).toContain('Absender service@paypa1.example ist jetzt blockiert.');
    expect(stage.container.querySelector('.kv-suggestion-card')).toBeNull();
    button('Erneut scannen').click();
    await flush();
    expect(text()).toContain('Neu gescannt.');
    expect(text()).toContain('Risikoscore 20 von 100');
    // The rescanned record brings the suggestion again; this showing already applied it, but a
    // dismissal is what keeps it away, so dismiss and rescan once more.
    stage.container.querySelector<HTMLButtonElement>('[aria-label="Vorschlag verwerfen"]')!.click();
    button('Erneut scannen').click();
    await flush();
    expect(stage.container.querySelector('.kv-suggestion-card')).toBeNull();
    expect(button('👍').textContent).toBe('👍 Passt');
  });

  it('opens the campaign through the host, else in a new window', async () => {
    serve({ 'GET inbox/messages/42': { status: 200, body: DANGEROUS } });
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    stage.host.handlers.open_external = () => null;
    show();
    await flush();
    button('Kampagne').click();
    await flush();
    expect(stage.host.calls.filter((c) => c.op === 'open_external').map((c) => c.args.url)).toEqual([
      'https://svc.test/portal/inbox?fingerprint=fp+1',
    ]);
    expect(open).not.toHaveBeenCalled();
    stage.host.handlers.open_external = () => {
      throw new Error('refused');
    };
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    button('Kampagne').click();
    await flush();
    expect(open).toHaveBeenCalledWith('https://svc.test/portal/inbox?fingerprint=fp+1', '_blank', 'noopener,noreferrer');
  });

  it.each<[string, Reply, string]>([
    ['gone', { status: 404, body: { ok: false } }, 'Nachricht nicht mehr vorhanden.'],
    ['server', { status: 500, body: '<html>' }, 'Serverfehler (HTTP 500)'],
    ['network', new TypeError('Failed to fetch'), 'Netzwerkfehler.'],
  ])('a record that cannot be read (%s) shows only its text', async (_n, reply, alert) => {
    serve({ 'GET inbox/messages/42': reply });
    show();
    await flush();
    expect(stage.container.querySelector('[role="alert"]')?.textContent).toBe(`⚠${alert}`);
    expect(stage.container.querySelectorAll('.kv-card')).toHaveLength(0);
  });
});
