import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  newTX, makeCid, applyState, keepLost, sendFailure, pauseAfterAnswer, pauseAfterFailure, offlineAfterFailures,
  tooBig, utf8Bytes, charCount, statusLine, extractLinks,
} from '../../src/text/logic.js';

// A page that knows epoch "E", rev 7, seq 10, text "base".
function known(over = {}) {
  return Object.assign(newTX('me'), { epoch: 'E', rev: 7, seq: 10, base: 'base', st: {} }, over);
}
const state = (over = {}) => ({ epoch: 'E', rev: 8, seq: 11, text: 'theirs', cid: 'other', max: 262144, ...over });

test('applying states: ignored, own writes, others\' writes, unsent edits and compositions', () => {
  const cases = [
    // name, tx overrides, state, field, options, expected result, expected tx fields
    ['no revision is ignored', {}, { text: 'x' }, 'base', {}, null, { base: 'base', seq: 10 }],
    ['an older answer of this epoch is ignored', {}, state({ seq: 9 }), 'base', {}, null, { rev: 7, base: 'base' }],
    ['an older seq of a new epoch is taken', {}, state({ epoch: 'F', seq: 1, rev: 1 }), 'base', {},
      { put: 'theirs', cancel: true, rebased: false }, { epoch: 'F', seq: 1, base: 'theirs' }],
    ['same revision: only seq and state move', {}, state({ rev: 7, seq: 12, text: 'base' }), 'base typed', {},
      { put: null, cancel: false, rebased: false }, { seq: 12, base: 'base', unsent: null }],
    ['another device\'s text replaces a clean field', {}, state(), 'base', {},
      { put: 'theirs', cancel: true, rebased: false }, { base: 'theirs', rev: 8, unsent: null }],
    ['another device\'s text over unsent edits keeps them', {}, state(), 'base + mine', { now: 5 },
      { put: 'theirs', cancel: true, rebased: false }, { base: 'theirs', unsent: 'base + mine', unsentAt: 5 }],
    ['our own write by cid leaves the field alone', {}, state({ cid: 'me', text: 'mine' }), 'mine and more', {},
      { put: null, cancel: false, rebased: false }, { base: 'mine', unsent: null }],
    ['our own write by the text just sent', { sending: 'mine' }, state({ cid: '', text: 'mine' }), 'mine', {},
      { put: null, cancel: false, rebased: false }, { base: 'mine' }],
    ['a composition is not overwritten', {}, state(), 'base 日本', { composing: true },
      { put: null, cancel: true, rebased: false }, { base: 'theirs', unsent: 'base 日本' }],
    ['a field already equal to the new text stays', {}, state({ text: 'same' }), 'same', {},
      { put: null, cancel: true, rebased: false }, { base: 'same', unsent: null }],
    ['a new epoch (restart) with unchanged text and rev', {}, state({ epoch: 'G', rev: 7, text: 'base' }), 'base', {},
      { put: null, cancel: true, rebased: false }, { epoch: 'G', base: 'base' }],
    ['a restart that kept our base: edits made meanwhile stay and are sent', {}, state({ epoch: 'G', rev: 1, text: 'base' }),
      'base + offline', {}, { put: null, cancel: false, rebased: true }, { epoch: 'G', base: 'base', unsent: null }],
  ];
  for (const [name, over, st, field, opts, want, fields] of cases) {
    const tx = known({ undo: { text: 'u', key: 'tx.cleared' }, err: { key: 'x' }, ...over });
    assert.deepEqual(applyState(tx, st, field, opts), want, name);
    for (const [k, v] of Object.entries(fields)) assert.deepEqual(tx[k], v, `${name}: ${k}`);
    if (want && want.cancel) assert.equal(tx.undo, null, `${name}: undo dropped`);
  }
  const tx = known();
  applyState(tx, state({ max: 1000 }), 'base');
  assert.equal(tx.max, 1000, 'the server says the limit');
});

test('a lost race keeps the sent text once, unless a newer one was kept meanwhile', () => {
  const cases = [
    ['sent text differs, nothing kept', { pushT: 100, unsent: null }, 'mine', 'theirs', 'theirs', true],
    ['the server has our text', { pushT: 100, unsent: null }, 'same', 'same', 'same', false],
    ['kept after the send began', { pushT: 100, unsent: 'newer', unsentAt: 150 }, 'mine', 'theirs', 'theirs', false],
    ['kept before the send began', { pushT: 100, unsent: 'older', unsentAt: 50 }, 'mine', 'theirs', 'theirs', true],
    // A restart that kept our base (or our own earlier write): the field was left alone.
    ['the field still holds it', { pushT: 100, unsent: null }, 'mine', 'kept', 'mine', false],
  ];
  for (const [name, over, sent, stText, field, want] of cases) assert.equal(keepLost(known(over), sent, stText, field), want, name);
});

test('failed sends: offline backoff, conflicts, rate limits and stops', () => {
  const cases = [
    [0, false, 0, { off: true, fails: 1, retry: 700 }],
    [0, false, 3, { off: true, fails: 4, retry: 2800 }],
    [0, false, 20, { off: true, fails: 21, retry: 8000 }],
    [409, true, 0, { conflict: true, retry: 300 }],
    [409, false, 0, { stop: true, showErr: true }],
    [401, false, 0, { stop: true, auth: true }],
    [413, false, 0, { stop: true, showErr: true }],
    [429, false, 2, { retry: 1500 }],
    [500, false, 0, { stop: true, showErr: true }],
  ];
  for (const [status, hasState, fails, want] of cases) assert.deepEqual(sendFailure(status, hasState, fails), want, `${status}/${fails}`);
});

test('the waiting loop never spins and backs off on failures', () => {
  const answers = [
    [5, 5, 20, 1000], // not held by the server: pause
    [5, 5, 25000, 0], // held and timed out: go again
    [5, 6, 20, 0], // a change: go again at once
    [-1, 3, 5, 0],
  ];
  for (const [a, b, ms, want] of answers) assert.equal(pauseAfterAnswer(a, b, ms), want, `${a}->${b} in ${ms}`);
  assert.deepEqual([1, 2, 5, 8, 9, 50].map(pauseAfterFailure), [600, 1200, 3000, 4800, 5000, 5000]);
  assert.deepEqual([1, 2, 3].map(offlineAfterFailures), [false, true, true]);
});

test('the byte limit counts UTF-8 exactly', () => {
  const max = 262144;
  const cases = [
    ['a'.repeat(300000), true],
    ['a'.repeat(max), false],
    ['a'.repeat(max + 1), true],
    ['я'.repeat(max / 2), false], // 2 bytes each: exactly at the limit
    ['€'.repeat(100000), true], // 3 bytes each: 300,000 bytes in 100,000 units
    ['😀'.repeat(max / 4), false], // 4 bytes in 2 units
    ['😀'.repeat(max / 4 + 1), true],
  ];
  for (const [text, want] of cases) assert.equal(tooBig(text, max), want, `${text.length} units of ${text[0]}`);
  assert.equal(utf8Bytes('€'.repeat(100000)), 300000);
  assert.equal(charCount('a😀b'), 3);
  assert.equal(charCount('\ud83d'), 1, 'a lone surrogate is one character');
});

test('the status line picks the first thing that applies', () => {
  const cases = [
    [{ flash: { spec: 'tx.copied', bad: false }, err: { key: 'e' } }, 'x', ['tx.copied', '']],
    [{ flash: { spec: 'tx.copyHint', bad: true } }, 'x', ['tx.copyHint', 'bad']],
    [{ err: { key: 'tx.tooBig' }, off: true }, 'x', [{ key: 'tx.tooBig' }, 'bad']],
    [{ off: true }, 'base edited', ['tx.st.off', 'warn']],
    [{ off: true }, 'base', ['tx.st.offIdle', 'warn']],
    [{}, 'base edited', ['tx.st.send', 'busy']],
    [{ pushing: true }, 'base', ['tx.st.send', 'busy']],
    [{}, 'base', ['tx.st.sync', 'ok']],
    [{ base: '' }, '', [null, '']],
    [{ st: null }, 'base', [null, '']],
  ];
  for (const [over, field, want] of cases) assert.deepEqual(statusLine(known(over), field), want, JSON.stringify(over));
});

test('links: trailing punctuation, parentheses, duplicates and non-web addresses', () => {
  const cases = [
    ['see https://example.com/a.', ['https://example.com/a']],
    ['(https://en.example.org/wiki/Foo_(bar)).', ['https://en.example.org/wiki/Foo_(bar)']],
    ['https://en.example.org/wiki/Foo_(bar).', ['https://en.example.org/wiki/Foo_(bar)']],
    ['«http://a.example/x»', ['http://a.example/x']],
    ['http://a.example/x, http://a.example/x!', ['http://a.example/x']],
    ['<https://b.example/?q="1">', ['https://b.example/?q=']],
    ['http:// nothing, https://', []],
    ['ftp://c.example/ mailto:x@y', []],
    ['HTTP://UPPER.example', []],
  ];
  for (const [text, want] of cases) assert.deepEqual(extractLinks(text), want, text);
  const many = Array.from({ length: 30 }, (_, i) => `http://h${i}.example/`).join(' ');
  assert.equal(extractLinks(many).length, 20);
  assert.deepEqual(extractLinks('x'.repeat(60000) + ' http://late.example/'), [], 'only the first 60,000 characters');
});

test('client ids: random part then the time, both base 36', () => {
  assert.equal(makeCid(() => 0.5, 36 ** 3), 'i1000');
  assert.match(makeCid(), /^[0-9a-z]{8,20}$/);
});
