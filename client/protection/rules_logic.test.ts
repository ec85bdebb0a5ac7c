import { describe, expect, it } from 'vitest';
import { read_rule, type ServiceResponse } from '../core/records';
import {
  create_body,
  create_outcome,
  delete_confirm_text,
  delete_outcome,
  EMPTY_FORM,
  has_pattern,
  MATCH_TYPES,
  RULE_KINDS,
  rule_row,
  rule_sections,
  rules_count_text,
  rules_loaded,
  shows_action,
  with_kind,
  with_match_type,
  with_note,
  type RuleForm,
} from './rules_logic';

const rule = (o: object) => read_rule({ id: 1, kind: 'blacklist', match_type: 'from_addr', pattern: 'x@y.de', note: '', action: 'quarantine', created_at: '2025-03-14T09:05:00Z', ...o });
const res = (status: number, body: unknown): ServiceResponse => ({ status, body });

describe('tables', () => {
  it('offer the kinds blacklist first and the match types in their order, each with its texts', () => {
    expect(RULE_KINDS.map((k) => [k.kind, k.label, k.option, k.hint])).toEqual([
      ['blacklist', 'Blacklist', 'Blacklist — automatisch aussortieren', 'Automatisch als gefährlich markieren'],
      ['whitelist', 'Whitelist', 'Whitelist — immer durchlassen', 'Immer durchlassen, Scan überspringen'],
    ]);
    expect(MATCH_TYPES.map((t) => [t.match_type, t.label, t.option, t.help])).toEqual([
      ['from_addr', 'Absender-Adresse', 'Absender-Adresse (exakt)', 'exakte Mailadresse, Groß-/Kleinschreibung egal'],
      ['from_domain', 'Absender-Domain', 'Absender-Domain', 'alle Absender @…domain, Groß-/Kleinschreibung egal'],
      ['from_name_contains', 'Absender-Name enth.', 'Absender-Name enthält', 'Substring im Anzeigenamen (case-insensitive)'],
      ['subject_contains', 'Betreff enthält', 'Betreff enthält', 'Substring im Subject (case-insensitive)'],
      ['body_contains', 'Text enthält', 'Text enthält', 'Substring im Mail-Text-Preview (case-insensitive)'],
    ]);
    expect(MATCH_TYPES.slice(2).map((t) => t.placeholder)).toEqual(['Casino Royal', 'Rechnung', 'casino']);
    expect(MATCH_TYPES[0]!.placeholder).toMatch(/^[^@\s]+@[^@\s]+\.[a-z]+$/);
    expect(MATCH_TYPES[1]!.placeholder).toMatch(/^[^@\s]+\.[a-z]+$/);
  });
});

describe('the form', () => {
  const typed: RuleForm = { ...EMPTY_FORM, pattern: 'spam@x.de', note: 'n', action: 'purge' };

  it('starts as a blacklist address rule that quarantines', () => {
    expect(EMPTY_FORM).toEqual({ kind: 'blacklist', match_type: 'from_addr', pattern: '', note: '', action: 'quarantine' });
  });

  it('keeps the pattern on a kind change and empties it on a match-type change', () => {
    expect(with_kind(typed, 'whitelist').pattern).toBe('spam@x.de');
    expect(with_match_type(typed, 'from_domain')).toMatchObject({ match_type: 'from_domain', pattern: '', note: 'n', action: 'purge' });
    expect(with_match_type(typed, 'from_addr').pattern).toBe('spam@x.de');
  });

  it.each([
    ['blacklist', 'purge', true, 'purge'],
    ['blacklist', 'quarantine', true, 'quarantine'],
    ['whitelist', 'purge', false, 'quarantine'],
  ] as const)('a %s rule with %s chosen shows the action field: %s, and sends %s', (kind, action, shown, sent) => {
    const f = with_kind({ ...typed, action }, kind);
    expect(shows_action(f)).toBe(shown);
    expect(create_body(f).action).toBe(sent);
  });

  it('sends pattern and note trimmed', () => {
    expect(create_body({ ...EMPTY_FORM, match_type: 'subject_contains', pattern: '  Gewinn  ', note: ' Spam ' })).toEqual({
      kind: 'blacklist',
      match_type: 'subject_contains',
      pattern: 'Gewinn',
      note: 'Spam',
      action: 'quarantine',
    });
  });

  it.each([
    ['', false],
    ['   ', false],
    ['\t\n', false],
    [' a ', true],
  ])('pattern %j counts as given: %s', (pattern, given) => {
    expect(has_pattern({ ...EMPTY_FORM, pattern })).toBe(given);
  });

  it('caps the note at 200 characters, whole characters counted', () => {
    expect(with_note(EMPTY_FORM, 'a'.repeat(250)).note).toHaveLength(200);
    expect(with_note(EMPTY_FORM, 'a'.repeat(200)).note).toHaveLength(200);
    const emoji = with_note(EMPTY_FORM, '😀'.repeat(201)).note;
    expect(Array.from(emoji)).toHaveLength(200);
    expect(emoji.endsWith('😀')).toBe(true);
  });
});

describe('the answer to "Regel anlegen"', () => {
  const sent = create_body({ ...EMPTY_FORM, match_type: 'from_domain', pattern: '@Spam.Example' });

  it.each([
    [res(201, { ok: true, item: { pattern: 'spam.example' } }), true, 'Regel angelegt: Blacklist · Absender-Domain „spam.example"'],
    [res(200, { ok: true, item: { pattern: 'spam.example' } }), true, 'Regel angelegt: Blacklist · Absender-Domain „spam.example"'],
    [res(201, { ok: true }), true, 'Regel angelegt: Blacklist · Absender-Domain „@Spam.Example"'],
    [res(201, { ok: false }), false, 'Anlegen fehlgeschlagen (HTTP 201)'],
    [
      res(402, { ok: false, error: 'plan_limit_reached', used: 10, limit: 10 }),
      false,
      'Free-Plan-Limit erreicht: 10 von 10 Regeln in Nutzung. Upgrade auf Solo/Plus/Pro (unbegrenzt) im „Konto"-Tab.',
    ],
    [res(402, { ok: false, error: 'payment_required' }), false, 'Anlegen fehlgeschlagen (HTTP 402)'],
    [res(400, { ok: false, error: 'empty_pattern' }), false, 'Muster darf nicht leer sein.'],
    [res(500, { ok: false, error: 'insert_failed' }), false, 'Speichern fehlgeschlagen (DB).'],
    [res(400, { ok: false, error: 'invalid_kind' }), false, 'Anlegen fehlgeschlagen (HTTP 400)'],
    [res(502, '<html>Bad Gateway</html>'), false, 'Anlegen fehlgeschlagen (HTTP 502)'],
  ])('%j → %s %s', (reply, ok, text) => {
    expect(create_outcome(reply, sent)).toEqual({ ok, text });
  });
});

describe('the list', () => {
  const list = [
    rule({ id: 1, kind: 'whitelist' }),
    rule({ id: 2, kind: 'blacklist' }),
    rule({ id: 3, kind: 'whitelist' }),
    rule({ id: 4, kind: 'greylist' }),
    rule({ id: 5, kind: 'whitelist' }),
    rule({ id: 6, kind: 'blacklist' }),
  ];

  it('counts whitelist and blacklist rules, and says so when there are none', () => {
    expect(rules_count_text(list)).toBe('3 Whitelist · 2 Blacklist');
    expect(rules_count_text([])).toBe('keine Regeln');
  });

  it('shows the blacklist section first, keeps service order, and leaves other kinds out', () => {
    const s = rule_sections(list);
    expect(s.map((x) => [x.label, x.hint, x.rules.map((r) => r.id)])).toEqual([
      ['Blacklist', 'Automatisch als gefährlich markieren · 2', [2, 6]],
      ['Whitelist', 'Immer durchlassen, Scan überspringen · 3', [1, 3, 5]],
    ]);
    expect(rule_sections(list.filter((r) => r.kind === 'whitelist')).map((x) => x.kind)).toEqual(['whitelist']);
  });

  it.each([
    [{ kind: 'blacklist', action: 'purge' }, true],
    [{ kind: 'blacklist', action: 'quarantine' }, false],
    [{ kind: 'whitelist', action: 'purge' }, false],
  ])('%j carries the "Sofort vernichten" badge: %s', (o, purge) => {
    expect(rule_row(rule(o)).purge).toBe(purge);
  });

  it('labels a row, with the raw match type when it is unknown', () => {
    expect(rule_row(rule({ kind: 'whitelist', match_type: 'from_domain' }))).toMatchObject({ kind_label: 'Whitelist', tone: 'clean', type_label: 'Absender-Domain' });
    expect(rule_row(rule({ match_type: 'header_regex' }))).toMatchObject({ kind_label: 'Blacklist', tone: 'dangerous', type_label: 'header_regex' });
  });

  it.each([
    ['2025-03-14T09:05:00', 'angelegt: 14.03.2025'],
    ['2025-03-14 09:05:00', 'angelegt: 14.03.2025'],
    [null, 'angelegt: —'],
    ['', 'angelegt: —'],
    ['letzte Woche', 'angelegt: letzte Woche'],
  ])('created_at %j reads "%s"', (created_at, text) => {
    expect(rule_row(rule({ created_at })).created).toBe(text);
  });

  it('keeps the shown list when the load is answered with an error status', () => {
    expect(rules_loaded(res(500, 'oops'))).toEqual({ error: 'Serverfehler (HTTP 500)' });
    expect(rules_loaded(res(200, { ok: true, items: [{ id: 9, kind: 'blacklist' }] })).data).toHaveLength(1);
    expect(rules_loaded(res(200, {})).data).toEqual([]);
  });
});

describe('deleting', () => {
  it('asks with the rule described, raw values where the table has none', () => {
    expect(delete_confirm_text(rule({ kind: 'blacklist', match_type: 'subject_contains', pattern: 'Gewinn' }))).toBe(
      'Regel löschen?\n\nBlacklist · Betreff enthält „Gewinn"\n\n' +
        'Bereits verarbeitete Mails bleiben unverändert; künftige Mails werden nicht mehr durch diese Regel gefiltert.',
    );
    expect(delete_confirm_text(rule({ kind: 'greylist', match_type: 'regex', pattern: '.*' }))).toContain('greylist · regex „.*"');
  });

  it.each([
    [res(200, { ok: true }), { ok: true, text: 'Regel gelöscht.' }, true],
    [res(404, { ok: false, error: 'not_found' }), { ok: false, text: 'Regel nicht mehr vorhanden (schon gelöscht?).' }, true],
    [res(200, { ok: false }), { ok: false, text: 'Löschen fehlgeschlagen (HTTP 200)' }, false],
    [res(500, 'boom'), { ok: false, text: 'Löschen fehlgeschlagen (HTTP 500)' }, false],
  ])('%j → %j, reload %s', (reply, outcome, reload) => {
    expect(delete_outcome(reply)).toEqual({ outcome, reload });
  });
});
