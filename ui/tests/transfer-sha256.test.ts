import { spawn } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { createSha256 } from '../src/services/transfer/sha256.ts';

const ascii = (text: string) => new TextEncoder().encode(text);

describe('SHA-256', () => {
  // FIPS 180-4 examples (and the empty message).
  it.each([
    ['', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'],
    ['abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
    [
      'abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq',
      '248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1',
    ],
    [
      'abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu',
      'cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1',
    ],
  ])('digests %j', (message, digest) => {
    const hash = createSha256();
    hash.update(ascii(message));
    expect(hash.hex()).toBe(digest);
  });

  it('digests a million "a" fed in uneven pieces', () => {
    const hash = createSha256();
    const a = new Uint8Array(1_000_000).fill(0x61);
    for (let at = 0, step = 1; at < a.length; at += step, step = (step * 7 + 3) % 65537)
      hash.update(a.subarray(at, Math.min(a.length, at + step)));
    expect(hash.hex()).toBe('cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0');
  });

  it('agrees with OpenSSL over a 1 GiB stream', { timeout: 300_000 }, async () => {
    const openssl = spawn('openssl', ['dgst', '-sha256', '-r'], { stdio: ['pipe', 'pipe', 'inherit'] });
    let answer = '';
    openssl.stdout.setEncoding('utf8').on('data', (text: string) => (answer += text));
    const exited = new Promise<number | null>((resolve) => openssl.on('close', resolve));

    // xorshift32 bytes, a fresh block each MiB; fed to the hash in chunks of the transfer's sizes
    // and odd ones.
    const hash = createSha256();
    const block = new Uint32Array(1 << 18);
    let state = 0x9e3779b9;
    let hashing = 0;
    const sizes = [32768, 1, 65, 32767, 4096, 63];
    for (let mib = 0; mib < 1024; mib++) {
      for (let i = 0; i < block.length; i++) {
        state ^= state << 13;
        state ^= state >>> 17;
        state ^= state << 5;
        block[i] = state >>> 0;
      }
      const bytes = new Uint8Array(block.buffer.slice(0));
      const started = performance.now();
      for (let at = 0, k = mib; at < bytes.length; k++) {
        const end = Math.min(bytes.length, at + sizes[k % sizes.length]!);
        hash.update(bytes.subarray(at, end));
        at = end;
      }
      hashing += performance.now() - started;
      if (!openssl.stdin.write(bytes)) await new Promise((resolve) => openssl.stdin.once('drain', resolve));
    }
    openssl.stdin.end();
    expect(await exited).toBe(0);
    console.log(`SHA-256 in node: ${(1024 / (hashing / 1000)).toFixed(0)} MiB/s`);
    expect(hash.hex()).toBe(answer.split(' ')[0]);
  });
});
