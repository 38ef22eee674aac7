import { test } from 'node:test';
import assert from 'node:assert/strict';
import { page } from '../../src/state.js';
import { fmtSize, fmtDur, fmtPct, midTrunc, esc, nf, isoText, nameHtml } from '../../src/format.js';

test('fmtSize steps through the units and stops at TB', () => {
  page.lang = 'en';
  const cases = [
    [0, '0 B'], [-5, '0 B'], [NaN, '0 B'], [1, '1 B'], [1023, '1,023 B'], [1023.6, '1,024 B'],
    [1024, '1.0 KB'], [1536, '1.5 KB'], [99.94 * 1024, '99.9 KB'], [100 * 1024, '100 KB'],
    [1048575, '1,024 KB'], [1048576, '1.0 MB'], [16 * 2 ** 20, '16.0 MB'], [2 ** 30 * 1.25, '1.3 GB'],
    [2 ** 40, '1.0 TB'], [2 * 2 ** 50, '2,048 TB'],
  ];
  for (const [b, want] of cases) assert.equal(fmtSize(b), want, String(b));
  page.lang = 'ru';
  assert.equal(fmtSize(1536), '1,5 КБ');
  assert.equal(fmtSize(0), '0 Б');
  page.lang = 'en';
});

test('fmtDur rounds, floors at one second and switches units', () => {
  page.lang = 'en';
  const cases = [
    [-1, ''], [Infinity, ''], [NaN, ''], [0, '1 s'], [0.4, '1 s'], [1.6, '2 s'], [59.4, '59 s'],
    [59.6, '1 min'], [60, '1 min'], [61, '1 min 1 s'], [299, '4 min 59 s'], [300, '5 min'], [330, '5 min'],
    [3599, '59 min'], [3600, '1 h 0 min'], [3 * 3600 + 25 * 60 + 40, '3 h 25 min'],
  ];
  for (const [s, want] of cases) assert.equal(fmtDur(s), want, String(s));
  page.lang = 'ru';
  assert.equal(fmtDur(75), '1 мин 15 сек');
  assert.equal(fmtDur(7200), '2 ч 0 мин');
  page.lang = 'en';
});

test('midTrunc keeps n characters with both ends', () => {
  assert.equal(midTrunc('short.txt', 70), 'short.txt');
  const s = 'a'.repeat(30) + 'MIDDLE' + 'z'.repeat(60);
  const r = midTrunc(s, 70);
  assert.equal([...r].length, 70);
  assert.ok(r.startsWith('a'.repeat(25) + '…'));
  assert.ok(r.endsWith('z'.repeat(44)));
  assert.equal(midTrunc('x'.repeat(70), 70), 'x'.repeat(70));
  assert.equal([...midTrunc('x'.repeat(71), 64)].length, 64);
  // Astral characters count as one each and are never split.
  const emoji = '😀'.repeat(80);
  const e = midTrunc(emoji, 10);
  assert.equal([...e].length, 10);
  assert.ok(!/[\uD800-\uDBFF](?![\uDC00-\uDFFF])/.test(e));
});

test('esc escapes the five markup characters', () => {
  assert.equal(esc(`<a href="x">'&'</a>`), '&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;');
  assert.equal(esc(null), '');
});

test('nf uses the page locale', () => {
  page.lang = 'en';
  assert.equal(nf(1234.567, 1), '1,234.6');
  page.lang = 'ru';
  assert.equal(nf(1234.5, 1).replace(/\s/g, ' '), '1 234,5');
  page.lang = 'en';
});

test('fmtPct keeps one decimal below 10 % and rounds down', () => {
  page.lang = 'en';
  const cases = [
    [0, false, '0.0'],
    [0.03, false, '3.0'],
    [0.0349, false, '3.4'],
    [0.0999, false, '9.9'],
    [0.1, false, '10'],
    [0.999, false, '99'],
    [0.5, true, '100'],
  ];
  for (const [frac, finished, want] of cases) assert.equal(fmtPct(frac, finished), want, `${frac}`);
  page.lang = 'ru';
  assert.equal(fmtPct(0.034, false), '3,4');
  page.lang = 'en';
});

test('file names are isolated from the text around them and show their bidirectional controls', () => {
  const FSI = '\u2068', PDI = '\u2069';
  const cases = [
    ['plain.txt', FSI + 'plain.txt' + PDI],
    // An override inside the name would still reverse the name itself.
    ['invoice\u202Efdp.exe', FSI + 'invoice\\u202Efdp.exe' + PDI],
    ['\u202Eevil\u202Dtxt.exe', FSI + '\\u202Eevil\\u202Dtxt.exe' + PDI],
    // A stray pop cannot close our isolate: it is shown, not obeyed.
    ['a\u2069\u202Eb', FSI + 'a\\u2069\\u202Eb' + PDI],
    ['\u200Fx\u061C', FSI + '\\u200Fx\\u061C' + PDI],
    ['', FSI + PDI],
  ];
  for (const [name, want] of cases) assert.equal(isoText(name), want, JSON.stringify(name));
  assert.equal(
    nameHtml('a\u202Eb'),
    '<bdi dir="auto">a<span class="bidi-mark" title="U+202E">\\u202E</span>b</bdi>',
  );
  assert.equal(nameHtml('<b>&"', 'n'), '<bdi dir="auto" class="n">&lt;b&gt;&amp;&quot;</bdi>');
});
