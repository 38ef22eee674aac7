import { test } from 'node:test';
import assert from 'node:assert/strict';
import { walkEntry } from '../../src/upload/walk.js';

// Minimal stand-ins for the browser's FileSystemEntry objects.
const file = (name, opts = {}) => ({
  name,
  isFile: true,
  isDirectory: false,
  file: (ok, fail) => setTimeout(() => (opts.denied ? fail(new Error('denied')) : ok({ name, size: 1 }))),
});
// batches: how the reader hands the children out; failAfter: batches before an error.
const dir = (name, children, { batch = 2, failAfter = -1 } = {}) => ({
  name,
  isFile: false,
  isDirectory: true,
  createReader() {
    let i = 0;
    let calls = 0;
    return {
      readEntries(ok, fail) {
        setTimeout(() => {
          if (calls++ === failAfter) return fail(new Error('io'));
          const b = children.slice(i, i + batch);
          i += b.length;
          ok(b);
        });
      },
    };
  },
});

test('folders are walked depth-first, in order, reading every batch', async () => {
  const root = dir('top', [
    file('a.txt'),
    dir('sub', [file('b.txt'), dir('deep', [file('c.txt')]), file('d.txt')], { batch: 1 }),
    file('e.txt'),
    file('f.txt'),
    file('g.txt'),
  ]);
  const out = [];
  const bad = [];
  const seen = [];
  await walkEntry(root, '', out, bad, (n) => seen.push(n));
  assert.deepEqual(out.map((x) => x.path), ['top/a.txt', 'top/sub/b.txt', 'top/sub/deep/c.txt', 'top/sub/d.txt', 'top/e.txt', 'top/f.txt', 'top/g.txt']);
  assert.deepEqual(seen, [1, 2, 3, 4, 5, 6, 7]);
  assert.deepEqual(bad, []);
});

test('junk entries are skipped with everything inside them', async () => {
  const root = dir('top', [
    file('.DS_Store'),
    file('._a.txt'),
    dir('.Trashes', [file('x.txt')]),
    dir('._meta', [file('y.txt')]),
    dir('.fseventsd', [file('z')]),
    file('Icon\r'),
    file('keep.txt'),
  ], { batch: 3 });
  const out = [];
  await walkEntry(root, '', out, []);
  assert.deepEqual(out.map((x) => x.path), ['top/keep.txt']);
});

test('unopenable files are listed as bad and a broken listing keeps what was read', async () => {
  const root = dir('top', [
    file('ok1.txt'),
    file('secret.txt', { denied: true }),
    dir('half', [file('h1'), file('h2'), file('h3'), file('h4')], { batch: 2, failAfter: 1 }),
    file('ok2.txt'),
  ]);
  const out = [];
  const bad = [];
  await walkEntry(root, '', out, bad);
  assert.deepEqual(out.map((x) => x.path), ['top/ok1.txt', 'top/half/h1', 'top/half/h2', 'top/ok2.txt']);
  assert.deepEqual(bad, ['top/secret.txt']);
});
