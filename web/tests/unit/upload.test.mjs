import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Fifo } from '../../src/upload/fifo.js';
import { backoff, BIG, CHUNK } from '../../src/upload/consts.js';
import { isJunk, hasJunk, normPath } from '../../src/upload/paths.js';

test('Fifo takes returned jobs first, newest returned first, then in order', () => {
  const q = new Fifo();
  for (const x of [1, 2, 3, 4]) q.push(x);
  assert.equal(q.take(), 1);
  assert.equal(q.take(), 2);
  q.pushFront(2);
  q.pushFront(1);
  assert.equal(q.size, 4);
  assert.deepEqual([q.take(), q.take(), q.take(), q.take(), q.take()], [1, 2, 3, 4, undefined]);
  assert.equal(q.size, 0);
});

test('Fifo compacts itself and keeps order over a long run', () => {
  const q = new Fifo();
  const n = 20000;
  for (let i = 0; i < n; i++) q.push(i);
  for (let i = 0; i < 15000; i++) assert.equal(q.take(), i);
  assert.ok(q.a.length < n, 'consumed part was cut off');
  for (let i = n; i < n + 10; i++) q.push(i);
  assert.equal(q.size, 5010);
  let next = 15000;
  let x;
  while ((x = q.take()) !== undefined) assert.equal(x, next++);
  assert.equal(next, n + 10);
});

test('back-off doubles from 600 ms and stops at 10 s', () => {
  assert.deepEqual([0, 1, 2, 3, 4, 5, 6, 20].map(backoff), [600, 1200, 2400, 4800, 9600, 10000, 10000, 10000]);
  assert.equal(backoff(-1), 600);
  assert.equal(BIG, 2 * CHUNK);
});

test('junk names are skipped at any depth, ordinary dot files are not', () => {
  for (const j of ['.DS_Store', '._photo.jpg', '._', '.localized', 'Icon\r', '.Spotlight-V100', '.Trashes', '.fseventsd'])
    assert.ok(isJunk(j), JSON.stringify(j));
  for (const ok of ['Icon', 'photo._jpg', '.profile', 'DS_Store', '.trashes2']) assert.ok(!isJunk(ok), ok);
  assert.ok(hasJunk('a/.Trashes/b.txt'));
  assert.ok(hasJunk('a/b/._x'));
  assert.ok(!hasJunk('a/b/c.txt'));
});

test('paths lose leading slashes and become NFC', () => {
  assert.equal(normPath('///a/b.txt'), 'a/b.txt');
  const nfd = 'Cafe\u0301/re\u0301sume\u0301.txt';
  assert.equal(normPath(nfd), 'Café/résumé.txt');
  assert.equal(normPath(nfd).length, 'Café/résumé.txt'.length);
});
