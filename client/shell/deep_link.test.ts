import { describe, expect, it } from 'vitest';
import { inbox_link_target, link_intent, parse_deep_link } from './deep_link';

describe('parse_deep_link', () => {
  it.each([
    ['kivora://verify?token=abc', { action: 'verify', token: 'abc' }],
    ['kivora://verify?token=abc#x', { action: 'verify', token: 'abc' }],
    ['kivora://VERIFY?token=abc', { action: 'verify', token: 'abc' }],
    ['kivora://verify/?token=abc', { action: 'verify/', token: 'abc' }],
    ['kivora://verify', { action: 'verify', token: null }],
    ['kivora://reset?a=1&token=x%2By+z&token=second', { action: 'reset', token: 'x+y z' }],
    ['kivora://reset?token=abc?token=other', { action: 'reset', token: 'abc' }],
    ['kivora://reset?x=1#?token=frag', { action: 'reset', token: null }],
    ['kivora://reset?token=%E2%9C%93', { action: 'reset', token: '✓' }],
    ['kivora://reset?token=%zz', { action: 'reset', token: '%zz' }],
  ])('%s', (text, expected) => {
    expect(parse_deep_link(text)).toEqual(expected);
  });

  it.each([[''], [null], [undefined], ['Kivora://verify?token=abc'], ['https://kivora/verify?token=a'], [' kivora://verify?token=a']])(
    'rejects %j',
    (value) => {
      expect(parse_deep_link(value)).toBeNull();
    },
  );
});

describe('link_intent', () => {
  it.each([
    ['kivora://verify?token=abc#x', { kind: 'verify', token: 'abc' }],
    ['kivora://Reset?token=t1', { kind: 'reset', token: 't1' }],
    ['kivora://verify/?token=abc', null],
    ['kivora://verify', null],
    ['kivora://verify?token=', null],
    ['kivora://open?token=abc', null],
    ['Kivora://verify?token=abc', null],
  ])('%s', (text, expected) => {
    expect(link_intent(text)).toEqual(expected);
  });
});

describe('inbox_link_target', () => {
  it.each([
    ['/inbox/42', { kind: 'message', id: 42 }],
    ['kivora://inbox/42', { kind: 'message', id: 42 }],
    ['kivora://INBOX/42?x=1#y', { kind: 'message', id: 42 }],
    ['/inbox', { kind: 'inbox' }],
    ['/inbox/', { kind: 'inbox' }],
    ['kivora://inbox', { kind: 'inbox' }],
    ['/inbox/0', null],
    ['/inbox/-1', null],
    ['/inbox/4x', null],
    ['/inbox/4/5', null],
    ['/inbox/99999999999999999', null],
    ['inbox/4', null],
    ['https://app.example/inbox/4', null],
    ['Kivora://inbox/4', null],
    ['kivora://verify?token=a', null],
    [42, null],
  ])('%j', (value, expected) => {
    expect(inbox_link_target(value)).toEqual(expected);
  });
});
