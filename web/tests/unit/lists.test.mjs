// The lists' pure rules: item keys, paths, badges, hints, addresses, outbox states, folding, speed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tr, devName } from '../../src/i18n.js';
import { itemKey, remember, dlPath, folderName, newBadge, hintKey, hostAddrs, kindKey, outState, foldOpen, nextSpeed, isActive } from '../../src/lists/logic.js';

test('a changed file on the PC gets a new key; the seen set keeps its latest 3000', () => {
  const a = { id: 'x', size: 5, m: 100 };
  assert.notEqual(itemKey(a), itemKey({ ...a, size: 6 }));
  assert.notEqual(itemKey(a), itemKey({ ...a, m: 101 }));
  const keys = Array.from({ length: 3005 }, (_, i) => 'k' + i);
  const kept = remember(keys);
  assert.equal(kept.length, 3000);
  assert.equal(kept[0], 'k5');
});

test('download paths and folder names', () => {
  for (const [p, want] of [
    ['a.txt', '/dl/a.txt'],
    ['sub dir/ü #1?.txt', '/dl/sub%20dir/%C3%BC%20%231%3F.txt'],
    ['a/b/c%d', '/dl/a/b/c%25d'],
  ])
    assert.equal(dlPath(p), want);
  for (const [d, want] of [
    ['/home/u/Downloads/Talmora', 'Talmora'],
    ['C:\\Users\\u\\Files\\', 'Files'],
    ['', 'Talmora Transfer'],
    ['/', 'Talmora Transfer'],
  ])
    assert.equal(folderName(d), want);
});

test('badge and hint under the incoming list', () => {
  assert.equal(newBadge(3, 0), null);
  assert.deepEqual(newBadge(1, 1), { key: 'c.new1', args: [] });
  assert.deepEqual(newBadge(4, 4), { key: 'c.newN', args: [] });
  assert.deepEqual(newBadge(4, 2), { key: 'c.newK', args: [2] });
  for (const [n, zipFrom, want] of [
    [0, 16, null],
    [1, 16, null],
    [2, 16, 'c.hintMulti'],
    [15, 16, 'c.hintMulti'],
    [16, 16, 'c.hintZip'],
    [2, 2, 'c.hintZip'],
  ])
    assert.equal(hintKey(n, zipFrom), want, `${n} of ${zipFrom}`);
});

test('addresses: real ones first and only, all when none is real; kinds', () => {
  const v = { url: 'http://192.168.56.1:8080', ip: '192.168.56.1', virtual: true, kind: 'lan' };
  const l = { url: 'http://192.168.1.5:8080', ip: '192.168.1.5', virtual: false, kind: 'lan' };
  const d = { url: 'http://169.254.3.4:8080', ip: '169.254.3.4', virtual: false, kind: 'direct' };
  assert.deepEqual(hostAddrs({ urls: [v, l, d] }), [l, d]);
  assert.deepEqual(hostAddrs({ urls: [v] }), [v]);
  assert.deepEqual(hostAddrs({ urls: [] }), []);
  assert.deepEqual(hostAddrs(null), []);
  assert.equal(kindKey(v), 'h.kind.virtual');
  assert.equal(kindKey(l), 'h.kind.lan');
  assert.equal(kindKey(d), 'h.kind.direct');
  assert.equal(kindKey({ kind: 'vpn' }), 'h.kind.other');
});

test('outbox row states, a 0-byte download at 0 %', () => {
  for (const [it, key, pct] of [
    [{ missing: true, st: 'dl', size: 5 }, 'h.st.miss'],
    [{ st: 'dl', got: 0, size: 0 }, 'h.st.dl', 0],
    [{ st: 'dl', got: 999, size: 1000 }, 'h.st.dl', 99],
    [{ st: 'dl', got: 1000, size: 1000 }, 'h.st.dl', 100],
    [{ st: 'done', size: 1 }, 'h.st.done'],
    [{ st: 'cut', got: 500, size: 1000 }, 'h.st.cut'],
    [{ size: 1 }, 'h.st.wait'],
  ]) {
    const s = outState(it);
    assert.equal(s.key, key);
    assert.equal(s.pct, pct);
  }
});

test('outbox states name the device that downloads, and how far a stopped download got', () => {
  assert.deepEqual(outState({ st: 'cut', got: 500, size: 1000, by: 'iPhone' }), { key: 'h.st.cut', args: [50], by: 'iphone' });
  assert.equal(outState({ st: 'done', size: 1, by: 'Linux' }).by, 'pc');
  assert.equal(outState({ st: 'done', size: 1 }).by, 'some');
  assert.equal(outState({ st: 'dl', got: 1, size: 2, by: 'constructor' }).by, 'some');
  assert.equal(tr('ru', 'h.st.done', [devName('android', '', 'ru'), devName('android', 'prep', 'ru')]), '✓ Скачан на Android-телефоне');
  assert.equal(tr('en', 'h.st.done', [devName('some', '', 'en'), devName('some', 'prep', 'en')]), '✓ Downloaded by the device');
});

test('fold: stored choice wins, else open up to 8 items; empty is open', () => {
  for (const [n, stored, want] of [
    [0, '1', true],
    [8, null, true],
    [9, null, false],
    [9, '0', true],
    [2, '1', false],
  ])
    assert.equal(foldOpen(n, stored), want, `${n} ${stored}`);
});

test('speed: first value unchanged, then smoothed, never negative; activity window', () => {
  let s = nextSpeed(null, 0, 0);
  s = nextSpeed(s, 1000, 1000);
  assert.equal(s.speed, 1000);
  s = nextSpeed(s, 3000, 2000);
  assert.equal(s.speed, 0.6 * 1000 + 0.4 * 2000);
  s = nextSpeed(s, 0, 3000); // a restart's lower total
  assert.equal(s.speed, 0.6 * 1400);
  assert.equal(isActive({ done: false, updated: 1000 }, 8999), true);
  assert.equal(isActive({ done: false, updated: 1000 }, 9000), false);
  assert.equal(isActive({ done: true, updated: 1000 }, 1001), false);
});
