import { test } from 'node:test';
import assert from 'node:assert/strict';
import { addView, emit, ask, sum, resetViews } from '../../src/views.js';

test('events reach every view that handles them, in the order the views were added', () => {
  resetViews();
  const seen = [];
  addView({ name: 'a', lang: () => seen.push('a.lang'), enterSend: (x) => seen.push('a.enter' + x) });
  addView({ name: 'b' });
  addView({ name: 'c', lang: () => seen.push('c.lang') });
  emit('lang');
  emit('enterSend', 1);
  emit('nobodyListens');
  assert.deepEqual(seen, ['a.lang', 'c.lang', 'a.enter1']);
});

test('questions: the first real answer wins, counts add up', () => {
  resetViews();
  assert.equal(ask('hostTitleIP'), null, 'no view: no answer');
  assert.equal(sum('titleCount'), 0);
  addView({ hostTitleIP: () => null, titleCount: () => 2 });
  addView({ hostTitleIP: () => '', titleCount: () => 'x' });
  addView({ hostTitleIP: () => '10.0.0.5', titleCount: () => 3 });
  // '' is an answer (no network), unlike null (not known yet).
  assert.equal(ask('hostTitleIP'), '');
  assert.equal(sum('titleCount'), 5, 'a non-number counts as nothing');
});
