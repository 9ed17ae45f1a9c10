import { describe, expect, it } from 'vitest';
import {
  declinesOffer,
  deliverySummary,
  frameChatKey,
  recipientText,
  sendRecipients,
} from '../src/services/signalling/calls-rules.ts';

describe('chat key of a frame', () => {
  it.each<[unknown, string]>([
    [undefined, 'alice'],
    [null, 'alice'],
    ['', 'alice'],
    [0, 'alice'],
    [false, 'alice'],
    ['g7', 'group:g7'],
    [7, 'group:7'],
  ])('group id %j', (groupId, key) => {
    expect(frameChatKey('alice', groupId)).toBe(key);
  });
});

describe('offers declined at once', () => {
  const taken = { updating: false, activeProfile: 'me', username: 'me', hasCall: false, member: true };
  it.each<[string, Partial<typeof taken>, boolean]>([
    ['a member without a call', {}, false],
    ['an update installing', { updating: true }, true],
    ['another active profile', { activeProfile: 'other' }, true],
    ['no active profile', { activeProfile: '' }, true],
    ['a call already running with the sender', { hasCall: true }, true],
    ['a sender who is not a member', { member: false }, true],
  ])('%s', (_name, change, declined) => {
    expect(declinesOffer({ ...taken, ...change })).toBe(declined);
  });
});

describe('send fan-out', () => {
  it('sends to online members without a call, in member order', () => {
    const online = new Set(['carol', 'alice', 'dave']);
    const busy = (name: string) => name === 'dave';
    expect(sendRecipients(['alice', 'bob', 'carol', 'dave'], online, busy)).toEqual(['alice', 'carol']);
    expect(sendRecipients([], online, busy)).toEqual([]);
  });

  it('names the recipient only when there are several', () => {
    expect(recipientText('alice', 1, 'Connecting directly…')).toBe('Connecting directly…');
    expect(recipientText('alice', 2, 'Send cancelled.')).toBe('alice · Send cancelled.');
  });

  it.each([
    [['alice', 'bob', 'carol'], ['bob'], 'Delivered to bob. No delivery to alice, carol.'],
    [['alice', 'bob', 'carol'], ['carol', 'alice'], 'Delivered to carol, alice. No delivery to bob.'],
    [['alice', 'bob'], ['bob', 'alice'], 'Delivered to bob, alice.'],
  ])('summary of %j delivered to %j', (members, delivered, text) => {
    expect(deliverySummary(members, delivered)).toBe(text);
  });
});
