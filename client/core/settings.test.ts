// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { NUMBERS } from './common';
import {
  choose_active_account,
  parse_poll_interval,
  poll_interval_options,
  read_active_account,
  read_poll_interval,
  settings_delete,
  settings_read,
  settings_write,
  write_poll_interval,
} from './settings';
import { install_fake_host, uninstall_fake_host } from './testing';
import type { FakeHost } from './testing';

afterEach(() => {
  uninstall_fake_host();
  localStorage.clear();
});

describe('basic operations', () => {
  it('inside the host: opens the file once, maps a missing key to null, keeps JSON values', async () => {
    const fake = install_fake_host();
    expect(await settings_read('kv_x')).toBeNull();
    await settings_write('kv_x', '');
    expect(await settings_read('kv_x')).toBe('');
    fake.settings.set('kv_arr', [1, 2]);
    expect(await settings_read('kv_arr')).toEqual([1, 2]);
    await settings_delete('kv_x');
    await settings_delete('kv_never'); // absent key: no error
    expect(fake.settings.has('kv_x')).toBe(false);
    expect(fake.calls.filter((c) => c.op === 'settings_open')).toHaveLength(1);
    expect(fake.calls[0]!.op).toBe('settings_open');
  });

  it('a failed opening persists for the run: every later operation fails the same way', async () => {
    const fake = install_fake_host();
    fake.handlers.settings_open = () => {
      throw new Error('kivora.json: permission denied');
    };
    for (const op of [() => settings_read('kv_a'), () => settings_write('kv_a', '1'), () => settings_delete('kv_a')]) {
      await expect(op()).rejects.toThrow('kivora.json: permission denied');
    }
    expect(fake.calls.filter((c) => c.op === 'settings_open')).toHaveLength(1);
    expect(fake.calls.some((c) => c.op !== 'settings_open')).toBe(false);
    // The typed reader still gives its default.
    expect(await read_poll_interval()).toBe(120000);
  });

  it('outside the host uses local storage under the same keys, as strings', async () => {
    await settings_write('kv_poll_interval_ms', '60000');
    expect(localStorage.getItem('kv_poll_interval_ms')).toBe('60000');
    expect(await settings_read('kv_poll_interval_ms')).toBe('60000');
    expect(await settings_read('kv_none')).toBeNull();
    await settings_delete('kv_poll_interval_ms');
    expect(localStorage.getItem('kv_poll_interval_ms')).toBeNull();
  });

  it('tests for the host on every operation: a bridge that appears later is used', async () => {
    await settings_write('kv_a', 'browser');
    const fake = install_fake_host();
    await settings_write('kv_a', 'host');
    expect(fake.settings.get('kv_a')).toBe('host');
    expect(localStorage.getItem('kv_a')).toBe('browser');
  });
});

describe('poll interval', () => {
  let fake: FakeHost;
  beforeEach(() => {
    fake = install_fake_host();
  });

  it.each<[string, unknown, number]>([
    ['absent', undefined, 120000],
    ['"0" (manual)', '0', 0],
    ['"-5"', '-5', 120000],
    ['"abc"', 'abc', 120000],
    ['"45000ms"', '45000ms', 45000],
    ['"60000"', '60000', 60000],
    ['an option value not in the list', '90000', 90000],
    ['a JSON number', 300000, 300000],
    ['a negative JSON number', -1, 120000],
    ['an empty text', '', 120000],
    ['a JSON object', { ms: 1 }, 120000],
  ])('stored %s gives %d', async (_n, stored, ms) => {
    if (stored !== undefined) fake.settings.set('kv_poll_interval_ms', stored);
    expect(await read_poll_interval()).toBe(ms);
  });

  it.each<[number, string]>([
    [60000, '60000'],
    [0, '0'],
    [1500.9, '1500'],
    [-1500.9, '-1500'],
  ])('writing %d stores %j', async (ms, text) => {
    await write_poll_interval(ms);
    expect(fake.settings.get('kv_poll_interval_ms')).toBe(text);
  });

  it('offers the seven options in order, manual last', () => {
    const o = poll_interval_options();
    expect(o.map((x) => x.ms)).toEqual([30000, 60000, 120000, 300000, 600000, 1800000, 0]);
    expect(o[6]).toEqual({ ms: 0, label: 'Manuell (aus)', hint: 'kein Auto-Poll — nur wenn du „Jetzt abholen" klickst' });
    expect(o[2]!.label).toBe('2 Minuten');
  });
});

describe('active mailbox', () => {
  const A = (id: number, status: string) => ({ id, status });
  const list = [A(1, 'paused'), A(2, 'active'), A(3, 'active')];

  it.each<[string, unknown, ReadonlyArray<{ id: number; status: string }>, number | null]>([
    ['stored id present', '3', list, 3],
    ['no stored id', null, list, 2],
    ['stored id gone', '99', list, 2],
    ['stored 0', '0', list, 2],
    ['unparseable', 'abc', list, 2],
    ['leading digits', '3x', list, 3],
    ['gone, only paused accounts', '99', [A(7, 'paused'), A(8, 'error')], 7],
    ['stored id of a paused account wins', '1', list, 1],
    ['empty list', '2', [], null],
  ])('%s', (_n, stored, accounts, id) => {
    expect(choose_active_account(accounts, stored)?.id ?? null).toBe(id);
  });

  it('reads the stored choice; a failing store counts as no choice', async () => {
    const fake = install_fake_host();
    fake.settings.set('kv_active_account_id', '3');
    expect((await read_active_account(list))?.id).toBe(3);
    fake.handlers.settings_get = () => {
      throw new Error('gone');
    };
    expect((await read_active_account(list))?.id).toBe(2);
  });
});

describe('the poll interval the host reads too', () => {
  it('defaults and the shortest choice come from the common table', () => {
    expect(parse_poll_interval(undefined)).toBe(NUMBERS.default_poll_interval_ms);
    const choices = poll_interval_options().map((o) => o.ms).filter((ms) => ms > 0);
    expect(Math.min(...choices)).toBe(NUMBERS.shortest_poll_interval_ms);
    expect(choices).toContain(NUMBERS.default_poll_interval_ms);
  });
});
