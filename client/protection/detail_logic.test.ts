import { afterEach, describe, expect, it } from 'vitest';
import { ACTION_ERRORS, filled, TEXTS } from '../core/common';
import { read_message, read_scan_reason, succeeded } from '../core/records';
import { configure_transport } from '../core/transport';
import {
  action_error_text,
  ai_bullets,
  ai_card,
  campaign_url,
  fact_chips,
  feedback_of,
  header_time,
  plan_rule,
  quarantine_error_text,
  reason_chip,
  record_outcome,
  rescan_outcome,
  rule_outcome,
  shown_score,
  suggestion_of,
  suggestion_outcome,
  verdict_case,
} from './detail_logic';

describe('verdict card', () => {
  it.each([
    // verdict, status, label, icon, tone, rated
    ['dangerous', 'scanning', 'Ungeprüft', '⏳', 'muted', false],
    ['clean', 'pending', 'Ungeprüft', '⏳', 'muted', false],
    ['', 'done', 'Ungeprüft', '⏳', 'muted', false],
    [null, 'done', 'Ungeprüft', '⏳', 'muted', false],
    ['clean', 'done', 'Sauber', '✓', 'ok', true],
    ['suspicious', undefined, 'Verdächtig', '⚠', 'warn', true],
    ['dangerous', 'done', 'Gefährlich', '⛔', 'err', true],
    ['spam', 'done', 'spam', '?', 'muted', true],
  ])('%j with status %j', (scan_verdict, scan_status, label, icon, tone, rated) => {
    expect(verdict_case(read_message({ scan_verdict, scan_status }))).toMatchObject({
      label,
      icon,
      tone,
      rated,
    });
  });

  it.each([
    [130, 100],
    [-5, 0],
    [42.5, 42.5],
    [0, 0],
    ['70', null],
    [null, null],
    [Number.NaN, null],
  ])('score %j is shown as %j', (scan_score, shown) => {
    expect(shown_score(read_message({ scan_score }))).toBe(shown);
  });
});

describe('AI card', () => {
  const llm = (extra: object) => ({ rule: 'llm_analysis', ...extra });

  it.each([
    // reason score, message score, points, tone
    [75, 10, 75, 'err'],
    [60, 10, 60, 'err'],
    [59, 90, 59, 'warn'],
    [30, 90, 30, 'warn'],
    [29, 90, 29, 'muted'],
    ['45', 90, 45, 'warn'], // converts to a finite number
    [undefined, 88, 88, 'err'],
    ['n/a', 12, 12, 'muted'],
    [undefined, undefined, 0, 'muted'],
  ])('points from reason score %j, message score %j', (score, scan_score, points, tone) => {
    const card = ai_card(read_message({ scan_score, scan_reasons: [llm({ description: 'Alles gut.', score })] }));
    expect(card).toMatchObject({ points, tone });
  });

  it.each([
    [[], null],
    [[llm({ description: '   ' })], null],
    [['llm_analysis'], null], // a plain text is no record
    [[{ rule: 'phish_keyword', description: 'x' }], null],
  ])('is absent for %j', (scan_reasons, expected) => {
    expect(ai_card(read_message({ scan_reasons }))).toBe(expected);
  });

  it('takes the key only from `rule` and the text only from `description`, and notes a cache hit', () => {
    const card = (scan_reasons: unknown[]) => ai_card(read_message({ scan_reasons }));
    expect(card([{ code: 'llm_analysis', description: 'Eins; zwei.' }])).toBeNull();
    expect(card([llm({ detail: 'Eins; zwei.' })])).toBeNull();
    expect(card([llm({ label: 'Eins; zwei.' })])).toBeNull();
    expect(card([{ rule: 'llm_cache_hit' }, llm({ description: 'Eins; zwei.' })])).toMatchObject({ cacheHit: true, bullets: ['Eins', 'zwei'] });
    expect(card([{ code: 'llm_cache_hit' }, llm({ description: 'x' })])?.cacheHit).toBe(false);
    expect(card([llm({ description: 'x' })])?.cacheHit).toBe(false);
  });

  it.each([
    ['Absender gefälscht.; Link führt woanders hin.', ['Absender gefälscht', 'Link führt woanders hin']],
    ['Eins ;zwei;  drei..', ['Eins', 'zwei', 'drei.']], // only one final stop goes
    ['Nur ein Satz.', null],
    ['Ein Satz.;  ; ', null], // empty pieces are dropped
    ['; ;', null],
  ])('bullets of %j', (text, bullets) => {
    expect(ai_bullets(text)).toEqual(bullets);
  });

  it('keeps the full stop of a one-sentence paragraph', () => {
    const card = ai_card(read_message({ scan_reasons: [llm({ description: '  Wirkt seriös.  ' })] }));
    expect(card).toMatchObject({ bullets: null, paragraph: 'Wirkt seriös.' });
  });

  it.each([
    [{ thumbs: 'up' }, 'up'],
    [{ thumbs: 'down' }, 'down'],
    [{ thumbs: 'meh' }, null],
    [null, null],
  ])('feedback %j', (llm_feedback, thumbs) => {
    expect(feedback_of(read_message({ llm_feedback }))).toBe(thumbs);
  });
});

describe('reason chips', () => {
  it.each([
    [{ rule: 'sender_spoof', score: 45, description: 'From passt nicht' }, { icon: '👥', label: 'Absender-Spoofing', points: '+45', tone: 'err', title: 'From passt nicht', help: true }],
    [{ rule: 'sender_spoof', score: 20 }, { icon: '👥', label: 'Absender-Spoofing', points: '+20', tone: 'warn', title: '', help: true }],
    [{ rule: 'known_service', score: 0, label: 'Bekannt' }, { icon: '✓', label: 'Bekannter Anbieter', points: null, tone: 'muted', title: 'Bekannt', help: false }],
    [{ rule: 'brand_new_check', score: 15 }, { icon: '•', label: 'brand_new_check', points: '+15', tone: 'warn', title: '', help: true }],
    [{ code: 'phish_keyword', score: 40, detail: 'Passwort' }, { icon: '⚠', label: 'Phishing-Wortfeld', points: '+40', tone: 'err', title: 'Passwort', help: true }],
    [{ score: 5 }, { icon: '•', label: 'Sonstiges', points: '+5', tone: 'muted', title: '', help: true }],
    [{ rule: 'constructor', score: 'x' }, { icon: '•', label: 'constructor', points: null, tone: 'muted', title: '', help: false }],
    [{ rule: 'trusted_sender', score: -10 }, { icon: '👤', label: 'Vertrauenswürdiger Absender', points: null, tone: 'muted', title: '', help: false }],
  ])('%j', (raw, chip) => {
    expect(reason_chip(read_scan_reason(raw))).toEqual({ plain: false, ...chip });
  });

  it('shows a plain-text reason as it comes', () => {
    expect(reason_chip(read_scan_reason('Link auf IP-Adresse'))).toEqual({ plain: true, text: 'Link auf IP-Adresse' });
  });
});

describe('header facts', () => {
  const base = { id: 9, folder: '' };

  it.each([
    [{}, ['✉ D', '📂 INBOX']],
    [{ folder: 'Archiv' }, ['✉ D', '📂 Archiv']],
    [{ has_attachments: true, attachment_count: 3 }, ['✉ D', '📂 INBOX', '📎 3 Anhange']],
    [{ has_attachments: true }, ['✉ D', '📂 INBOX', '📎 1 Anhang']],
    [{ has_attachments: true, attachment_count: 0 }, ['✉ D', '📂 INBOX', '📎 1 Anhang']],
    [{ has_attachments: false, attachment_count: 2 }, ['✉ D', '📂 INBOX']],
    [{ quarantine_action_id: 12 }, ['✉ D', '📂 INBOX', '🛡 in Quarantäne']],
    [{ campaign_count: 1, body_fingerprint: 'fp' }, ['✉ D', '📂 INBOX']],
    [{ campaign_count: 5, body_fingerprint: '' }, ['✉ D', '📂 INBOX']],
    [{ campaign_count: 5, body_fingerprint: 'fp' }, ['✉ D', '📂 INBOX', '📇 Kampagne · 5 Mails']],
  ])('%j', (extra, texts) => {
    expect(fact_chips(read_message({ ...base, ...extra }), 'D').map((c) => c.text)).toEqual(texts);
  });

  it('gives the campaign chip its tooltip and the quarantine chip the warn tone', () => {
    const chips = fact_chips(read_message({ ...base, campaign_count: 5, body_fingerprint: 'fp', quarantine_action_id: 1 }), 'D');
    expect(chips.find((c) => c.tone === 'warn')?.text).toBe('🛡 in Quarantäne');
    expect(chips.at(-1)).toEqual({
      text: '📇 Kampagne · 5 Mails',
      tone: 'campaign',
      title: '4 weitere Mails haben dasselbe Muster. Klick öffnet die Kampagne im Portal für Bulk-Aktionen.',
    });
  });

  it('prefers the Date header over the fetch time', () => {
    expect(header_time(read_message({ date_hdr: 5, fetched_at: 6 }))).toBe(5);
    expect(header_time(read_message({ date_hdr: '', fetched_at: 6 }))).toBe(6);
    expect(header_time(read_message({}))).toBeNull();
  });

  afterEach(() => configure_transport({ baseUrl: null }));

  it('opens the campaign on the portal of the service origin with the fingerprint encoded', () => {
    configure_transport({ baseUrl: 'http://127.0.0.1:9/wp-json/solvane-kivora/v1/' });
    const url = new URL(campaign_url('a b&c/=?#'));
    expect(url.origin + url.pathname).toBe('http://127.0.0.1:9/portal/inbox');
    expect([...url.searchParams]).toEqual([['fingerprint', 'a b&c/=?#']]);
  });

  it.each([
    [{ kind: 'whitelist', from_addr: 'A@x.example', reason_text: 'oft gelesen' }, true],
    [{ kind: 'blacklist', from_addr: 'a@x.example', reason_text: '' }, false],
    [{ kind: 'quarantine', from_addr: 'a@x.example' }, false],
  ])('suggestion %j is safe: %s', (s, safe) => {
    expect(suggestion_of(read_message({ sender_suggestion: s }))).toMatchObject({ safe, from_addr: s.from_addr });
  });
});

describe('rules from the message', () => {
  it.each([
    ['bl_domain', 'Max@Mail.Example.COM', { kind: 'blacklist', match_type: 'from_domain', pattern: 'mail.example.com', target: '*@mail.example.com' }],
    ['wl_domain', 'a@b@Host.example', { kind: 'whitelist', match_type: 'from_domain', pattern: 'host.example', target: '*@host.example' }],
    ['wl_addr', '  Max@Mail.Example ', { kind: 'whitelist', match_type: 'from_addr', pattern: 'max@mail.example', target: 'max@mail.example' }],
    ['bl_addr', 'no-at-sign', { kind: 'blacklist', match_type: 'from_addr', pattern: 'no-at-sign', target: 'no-at-sign' }],
  ] as const)('%s for %j', (button, from, expected) => {
    expect(plan_rule(button, read_message({ from_addr: from }).from_addr)).toMatchObject({ ok: true, ...expected });
  });

  it.each([
    ['wl_addr', '   ', 'Kein Absender bekannt.'],
    ['bl_domain', '', 'Kein Absender bekannt.'],
    ['bl_domain', null, 'Kein Absender bekannt.'],
    ['bl_domain', 'no-at-sign', 'Kein gültiges Muster ableitbar.'],
    ['wl_domain', 'user@', 'Kein gültiges Muster ableitbar.'],
  ] as const)('%s for %j refuses', (button, from, error) => {
    expect(plan_rule(button, read_message({ from_addr: from }).from_addr)).toEqual({ ok: false, error });
  });

  it('asks with the target in the first of two paragraphs', () => {
    const wl = plan_rule('wl_domain', 'a@x.example');
    const bl = plan_rule('bl_addr', 'a@x.example');
    if (!wl.ok || !bl.ok) throw new Error('plan expected');
    expect(wl.confirm.split('\n\n')).toEqual([
      'Alle künftigen Mails von *@x.example immer als sauber durchlassen?',
      'Es wird eine Whitelist-Regel angelegt. Scan-Ergebnisse für diese Absender werden übersteuert.',
    ]);
    expect(bl.confirm.split('\n\n')).toEqual([
      'Alle künftigen Mails von a@x.example als gefährlich markieren?',
      'Es wird eine Blacklist-Regel angelegt. Bereits vorhandene Mails bleiben unverändert.',
    ]);
  });

  it.each([
    [{ status: 201, body: { ok: true } }, 'whitelist', { ok: true, text: '*@x.example in Whitelist eingetragen — künftige Mails werden nicht mehr als gefährlich eingestuft.' }],
    [{ status: 200, body: { ok: true } }, 'blacklist', { ok: true, text: '*@x.example in Blacklist eingetragen.' }],
    [{ status: 402, body: { ok: false, error: 'plan_limit_reached' } }, 'blacklist', { ok: false, text: 'Regel-Anlage fehlgeschlagen: plan_limit_reached' }],
    [{ status: 500, body: '<html>' }, 'whitelist', { ok: false, text: 'Regel-Anlage fehlgeschlagen: HTTP 500' }],
  ])('rule answer %j', (a, kind, outcome) => {
    expect(rule_outcome(a, { kind, target: '*@x.example' })).toEqual(outcome);
  });

  it.each([
    [{ status: 201, body: { ok: true } }, true, { ok: true, text: 'Absender a@x.example ist jetzt auf der Whitelist.' }],
    [{ status: 200, body: { ok: true } }, false, { ok: true, text: 'Absender a@x.example ist jetzt blockiert.' }],
    [{ status: 402, body: { ok: false, error: 'plan_limit_reached' } }, true, { ok: false, text: 'Regel konnte nicht angelegt werden (HTTP 402).' }],
  ])('suggestion answer %j', (a, safe, outcome) => {
    expect(suggestion_outcome(a, { safe, kind: '', from_addr: 'a@x.example', reason_text: '' })).toEqual(outcome);
  });
});

describe('action answers', () => {
  it.each([
    ['connect_failed', 'Verbindung zum Mail-Server fehlgeschlagen.'],
    ['not_found', 'Nachricht nicht gefunden.'],
    ['account_gone', 'Postfach nicht mehr verbunden.'],
    ['source_mail_gone', 'Die Mail wurde bereits vom Server entfernt.'],
    ['move_failed', 'IMAP-Verschieben fehlgeschlagen.'],
    ['expunge_failed', 'IMAP-Löschung fehlgeschlagen.'],
    ['create_folder_failed', 'Konnte den Quarantäne-Ordner nicht anlegen.'],
    ['weird_code', 'Aktion fehlgeschlagen (weird_code).'],
    ['__proto__', 'Aktion fehlgeschlagen (__proto__).'],
  ])('error %s', (error, text) => {
    expect(action_error_text({ status: 409, body: { ok: false, error } })).toBe(text);
  });

  it('falls back to the status without a code, and tells the quarantine duplicate apart', () => {
    expect(action_error_text({ status: 500, body: '<html>boom</html>' })).toBe('Aktion fehlgeschlagen (HTTP 500).');
    expect(action_error_text({ status: 200, body: { ok: false } })).toBe('Aktion fehlgeschlagen (HTTP 200).');
    expect(quarantine_error_text({ status: 409, body: { error: 'already_quarantined' } })).toBe(
      'Diese Nachricht ist bereits in Quarantäne.',
    );
    expect(quarantine_error_text({ status: 502, body: { error: 'move_failed' } })).toBe('IMAP-Verschieben fehlgeschlagen.');
  });

  it.each([
    [{ status: 200, body: { ok: true } }, true],
    [{ status: 201, body: { ok: true } }, false],
    [{ status: 200, body: { ok: 'true' } }, false],
    [{ status: 200, body: '' }, false],
  ])('quarantine or purge %j succeeded: %s', (a, ok) => {
    expect(succeeded(a)).toBe(ok);
  });

  it.each([
    [{ status: 200, body: { ok: true, item: { id: 1, scan_score: 3 } } }, { item: read_message({ id: 1, scan_score: 3 }) }],
    [{ status: 200, body: { ok: true } }, { error: 'Rescan fehlgeschlagen: HTTP 200' }],
    [{ status: 429, body: { ok: false, error: 'rate_limited' } }, { error: 'Rescan fehlgeschlagen: rate_limited' }],
    [{ status: 500, body: 'Internal' }, { error: 'Rescan fehlgeschlagen: HTTP 500' }],
  ])('rescan %j', (a, outcome) => {
    expect(rescan_outcome(a)).toEqual(outcome);
  });

  it.each([
    [{ status: 200, body: { item: { id: 4 } } }, { message: read_message({ id: 4 }) }],
    [{ status: 200, body: { id: 4, subject: 'bare' } }, { message: read_message({ id: 4, subject: 'bare' }) }],
    [{ status: 404, body: { ok: false, error: 'not_found' } }, { error: 'Nachricht nicht mehr vorhanden.' }],
    [{ status: 401, body: { error: 'token' } }, { error: 'Serverfehler (HTTP 401)' }],
    [{ status: 503, body: '<html>' }, { error: 'Serverfehler (HTTP 503)' }],
    [{ status: 200, body: '<html>proxy</html>' }, { error: 'Serverfehler (HTTP 200)' }],
  ])('record %j', (a, outcome) => {
    expect(record_outcome(a)).toEqual(outcome);
  });
});

describe('the texts the host shows too', () => {
  it('every failure code of the common table reads as the table says, placeholders filled', () => {
    for (const [code, text] of Object.entries(ACTION_ERRORS)) expect(action_error_text({ status: 502, body: { error: code } })).toBe(text);
    expect(action_error_text({ status: 500, body: 'x' })).toBe(filled(TEXTS.action_failed_status, { status: 500 }));
    expect(action_error_text({ status: 500, body: { error: 'odd' } })).toBe('Aktion fehlgeschlagen (odd).');
    expect(filled('{a} und {b}', { a: 1 })).toBe('1 und {b}');
  });
});
