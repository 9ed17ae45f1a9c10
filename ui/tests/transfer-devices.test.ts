import { describe, expect, it } from 'vitest';
import { normalizeDevicePair } from '../src/services/transfer/device-trust.ts';
import { RECEIVER_FP, SENDER_FP } from './transfer-fakes.ts';

describe('normalizeDevicePair', () => {
  const pair = `${SENDER_FP}\n${RECEIVER_FP}`;

  it('puts the own fingerprint first', () => {
    expect(normalizeDevicePair(pair, true)).toBe(pair);
    expect(normalizeDevicePair(pair, false)).toBe(`${RECEIVER_FP}\n${SENDER_FP}`);
  });

  it.each([
    ['equal fingerprints', `${SENDER_FP}\n${SENDER_FP}`],
    ['lower-case hexadecimal', `${SENDER_FP.toLowerCase()}\n${RECEIVER_FP}`],
    ['a third line', `${pair}\n${SENDER_FP.replace('10', '11')}`],
    ['a trailing line feed', `${pair}\n`],
    ['one line', SENDER_FP],
    ['a carriage return', `${SENDER_FP}\r\n${RECEIVER_FP}`],
    ['31 bytes', `${SENDER_FP.slice(3)}\n${RECEIVER_FP}`],
  ])('refuses %s', (_name, text) => {
    for (const sending of [true, false])
      expect(() => normalizeDevicePair(text, sending)).toThrow('Invalid device fingerprints');
  });
});
