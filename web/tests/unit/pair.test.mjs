// The login token of a QR code's address: found after "#t=", nothing else taken for it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hashToken } from '../../src/pair.js';

test('the token comes from "#t=…" alone', () => {
  const cases = [
    ['#t=AbCdEfGhIjKlMnOpQr-_Uv', 'AbCdEfGhIjKlMnOpQr-_Uv'],
    ['#x=1&t=abc', 'abc'],
    ['#t=abc&x=1', 'abc'],
    ['', ''],
    ['#', ''],
    ['#t=', ''],
    ['#t=a b', ''],
    ['#t=<script>', ''],
    ['#at=abc', ''],
    ['#t=' + 'a'.repeat(65), ''],
    [undefined, ''],
  ];
  for (const [hash, want] of cases) assert.equal(hashToken(hash), want, String(hash));
});
