import { describe, expect, it } from 'vitest';
import { read_action, type ServiceResponse } from '../core/records';
import {
  action_kind,
  action_outcome,
  actions_count_text,
  actions_loaded,
  failure_detail,
  page_count,
  pager,
  row_times,
  undo_confirm_text,
  undo_control,
  undo_outcome,
  verdict_chip,
} from './actions_logic';

const action = (o: object) => read_action({ id: 7, action: 'quarantine', status: 'done', ...o });
const res = (status: number, body: unknown): ServiceResponse => ({ status, body });
// 14.12.2025 09:05 local time, as Unix seconds.
const T = Math.floor(new Date(2025, 11, 14, 9, 5).getTime() / 1000);

describe('kinds and outcomes', () => {
  it.each([
    ['quarantine', '⇨', 'In Quarantäne verschoben'],
    ['undo_quarantine', '↶', 'Wiederhergestellt'],
    ['purge', '✕', 'Endgültig gelöscht'],
    ['move_to_trash', '·', 'move_to_trash'],
    ['toString', '·', 'toString'],
  ])('%s → %s %s', (kind, symbol, label) => {
    expect(action_kind(action({ action: kind }))).toEqual({ symbol, label });
  });

  it.each([
    ['done', 'clean', 'erledigt'],
    ['undone', 'neutral', 'rückgängig'],
    ['failed', 'dangerous', 'fehlgeschlagen'],
    ['pending', 'neutral', 'pending'],
  ])('%s → %s badge "%s"', (status, tone, label) => {
    expect(action_outcome(action({ status }))).toEqual({ tone, label });
  });
});

describe('a row', () => {
  it.each([
    [{ verdict_snap: 'dangerous', verdict_score_snap: 92 }, { text: 'gefährlich · 92', tone: 'err' }],
    [{ verdict_snap: 'suspicious', verdict_score_snap: 0 }, { text: 'verdächtig', tone: 'warn' }],
    [{ verdict_snap: 'clean' }, { text: 'sauber', tone: 'ok' }],
    [{ verdict_snap: 'spam', verdict_score_snap: 40 }, { text: 'spam · 40', tone: 'muted' }],
    [{ verdict_snap: '' , verdict_score_snap: 50}, null],
    [{}, null],
  ])('verdict chip of %j is %j', (o, chip) => {
    expect(verdict_chip(action(o))).toEqual(chip);
  });

  it('shows the time of the action and, once undone, of the undo', () => {
    expect(row_times(action({ created_at: T }))).toEqual(['· 14.12.25, 09:05']);
    expect(row_times(action({ created_at: T, undone_at: T + 3600 }))).toEqual(['· 14.12.25, 09:05', '· rückg. 14.12.25, 10:05']);
    expect(row_times(action({ created_at: 'gestern' }))).toEqual(['· gestern']);
    expect(row_times(action({}))).toEqual(['· —']);
  });

  it('shows the error of a failed action only', () => {
    expect(failure_detail(action({ status: 'failed', error_detail: 'Mail nicht mehr auf dem Server.' }))).toBe('Mail nicht mehr auf dem Server.');
    expect(failure_detail(action({ status: 'failed', error_detail: '' }))).toBeNull();
    expect(failure_detail(action({ status: 'done', error_detail: 'alt' }))).toBeNull();
  });

  it.each([
    ['the service takes an undo now', { undo_available: true, undo_until: T }, { kind: 'button' }],
    ['a purge the service marks undoable', { action: 'purge', undo_available: true }, { kind: 'button' }],
    ['a quarantine whose window is open', { undo_until: T }, { kind: 'until', text: 'Undo bis 14.12.25, 09:05' }],
    ['a quarantine past its window', { undo_until: T - 1 }, { kind: 'expired', text: 'Rückgängig nicht mehr möglich' }],
    ['an undone quarantine', { undo_until: T, undone_at: T - 60 }, { kind: 'none' }],
    ['a purge with a window', { action: 'purge', undo_until: T }, { kind: 'none' }],
    ['a quarantine without a window', { undo_until: null }, { kind: 'none' }],
  ])('%s → %j', (_, o, control) => {
    // "Now" is the window's end: a window that ended a second earlier has passed.
    expect(undo_control(action(o), (T - 1) * 1000 + 1)).toEqual(control);
  });
});

describe('count and pages', () => {
  it.each([
    [0, 'keine Aktionen'],
    [1, '1 Aktion'],
    [2, '2 Aktionen'],
    [51, '51 Aktionen'],
  ])('%i → "%s"', (total, text) => {
    expect(actions_count_text(total)).toBe(text);
  });

  it.each([
    [0, 1],
    [1, 1],
    [50, 1],
    [51, 2],
    [100, 2],
    [101, 3],
  ])('%i records make %i pages', (total, pages) => {
    expect(page_count(total)).toBe(pages);
  });

  it('shows a pager only beyond 50, with the ends disabled', () => {
    expect(pager(1, 50)).toBeNull();
    expect(pager(1, 51)).toEqual({ text: 'Seite 1 von 2', prev: null, next: 2 });
    expect(pager(2, 51)).toEqual({ text: 'Seite 2 von 2', prev: 1, next: null });
    expect(pager(2, 151)).toEqual({ text: 'Seite 2 von 4', prev: 1, next: 3 });
  });

  it('reads a page, keeping the shown one on an error status', () => {
    expect(actions_loaded(res(200, { items: [{ id: 1 }], total: 51, retention_days: 30 })).data).toMatchObject({ total: 51, retention_days: 30 });
    expect(actions_loaded(res(200, { items: [], retention_days: 0 })).data).toEqual({ items: [], total: 0, retention_days: null });
    expect(actions_loaded(res(200, 'not json')).data).toEqual({ items: [], total: 0, retention_days: null });
    expect(actions_loaded(res(503, 'down'))).toEqual({ error: 'Serverfehler (HTTP 503)' });
  });
});

describe('undo', () => {
  it('asks on two lines, with stand-ins for an empty subject or sender', () => {
    expect(undo_confirm_text(action({ id: 12, subject_snap: 'Rechnung', from_addr_snap: 'a@b.de' }))).toBe(
      'Aktion #12 rückgängig machen?\n„Rechnung" von a@b.de wird aus der Quarantäne zurück in den Ursprungsordner verschoben.',
    );
    expect(undo_confirm_text(action({ id: 3 }))).toBe(
      'Aktion #3 rückgängig machen?\n„(kein Betreff)" von unbekannt wird aus der Quarantäne zurück in den Ursprungsordner verschoben.',
    );
  });

  it.each([
    [res(200, { ok: true }), true, 'Aktion #7 rückgängig gemacht.'],
    [res(409, { ok: false, error: 'undo_expired' }), false, 'Undo-Fenster (24h) für diese Aktion ist abgelaufen.'],
    [res(409, { ok: false, error: 'not_undoable' }), false, 'Diese Aktion kann nicht rückgängig gemacht werden.'],
    [res(409, { ok: false, error: 'already_undone_or_failed' }), false, 'Diese Aktion kann nicht rückgängig gemacht werden.'],
    [res(409, { ok: false, error: 'target_uid_unknown' }), false, 'Die Mail wurde inzwischen manuell gelöscht — Undo nicht mehr möglich.'],
    [res(502, { ok: false, error: 'find_target_failed' }), false, 'Die Mail wurde inzwischen manuell gelöscht — Undo nicht mehr möglich.'],
    [res(200, { ok: false, error: 'move_failed' }), false, 'Undo fehlgeschlagen: move_failed'],
    [res(200, {}), false, 'Undo fehlgeschlagen: HTTP 200'],
    [res(500, '<html>Internal Server Error</html>'), false, 'Undo fehlgeschlagen: HTTP 500'],
  ])('%j → %s "%s"', (reply, ok, text) => {
    expect(undo_outcome(reply, 7)).toEqual({ ok, text });
  });
});
