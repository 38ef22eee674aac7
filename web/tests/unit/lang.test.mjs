import { test } from 'node:test';
import assert from 'node:assert/strict';

// lang.js wires a click listener on load; give it a minimal document.
globalThis.document = { addEventListener() {}, documentElement: {}, querySelectorAll: () => [] };
const { detectLang, langFromBrowser } = await import('../../src/lang.js');
const { pinDigits } = await import('../../src/pin.js');

test('the browser language picks Russian for the Russian-speaking family only', () => {
  const cases = [['uk-UA', 'ru'], ['ru', 'ru'], ['RU-ru', 'ru'], ['be', 'ru'], ['kk-KZ', 'ru'], ['ru_RU', 'ru'],
    ['en-GB', 'en'], ['de-DE', 'en'], ['', 'en'], ['russian', 'en'], ['rux', 'en'], [undefined, 'en']];
  for (const [tag, want] of cases) assert.equal(langFromBrowser(tag), want, String(tag));
});

test('the query beats storage, storage beats the browser', () => {
  const nav = (l) => ({ languages: [l], language: l });
  assert.equal(detectLang('?lang=en', 'ru', nav('ru-RU')), 'en');
  assert.equal(detectLang('?lang=de', 'ru', nav('en-US')), 'ru');
  assert.equal(detectLang('', null, nav('uk-UA')), 'ru');
  assert.equal(detectLang('', 'xx', nav('en-US')), 'en');
  assert.equal(detectLang('', null, { languages: [], language: '' }), 'en');
});

test('PIN entry keeps digits only, at most eight', () => {
  assert.equal(pinDigits('12 34-56'), '123456');
  assert.equal(pinDigits('123456789'), '12345678');
  assert.equal(pinDigits('a1b2'), '12');
  assert.equal(pinDigits(''), '');
});
