import { describe, expect, it } from 'vitest';
import { verdict_badge, verdict_look } from './looks';

describe('verdicts', () => {
  it.each<[string | null, string, string]>([
    ['clean', 'clean', 'sauber'],
    ['suspicious', 'suspicious', 'verdächtig'],
    ['dangerous', 'dangerous', 'gefährlich'],
    ['', 'neutral', 'ungeprüft'],
    [null, 'neutral', 'ungeprüft'],
    ['quarantined', 'neutral', 'quarantined'],
    ['toString', 'neutral', 'toString'],
  ])('badge of %j', (v, tone, label) => {
    expect(verdict_badge(v)).toEqual({ tone, label });
  });

  it('the card shows "Ungeprüft" while not rated, whatever the verdict', () => {
    expect(verdict_look('dangerous', false).label).toBe('Ungeprüft');
    expect(verdict_look('dangerous', true)).toEqual({ label: 'Gefährlich', icon: '⛔', tone: 'err' });
    expect(verdict_look('odd', true)).toEqual({ label: 'odd', icon: '?', tone: 'muted' });
  });
});
