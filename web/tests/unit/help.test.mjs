import { test } from 'node:test';
import assert from 'node:assert/strict';

globalThis.location = new URL('http://127.0.0.2:8080/');
const { I18N } = await import('../../src/i18n.js');
const { page } = await import('../../src/state.js');
const { TOURS, PREFIX, SCEN, stepKey } = await import('../../src/help/content.js');
const { illus } = await import('../../src/help/illus.js');

const inBoth = (k) => typeof I18N.en[k] === 'string' && typeof I18N.ru[k] === 'string';

test('every tour step and every guide step has its title and body in both languages', () => {
  for (const [name, steps] of Object.entries(TOURS))
    for (const s of steps) for (const part of ['t', 'b']) assert.ok(inBoth(`${PREFIX[name]}${s.id}.${part}`), `${name}/${s.id}.${part}`);
  for (const [sc, s] of Object.entries(SCEN)) {
    assert.ok(inBoth(`g.sc.${sc}.t`) && inBoth(`g.sc.${sc}.d`), sc);
    for (const step of s.steps) for (const part of ['t', 'b']) assert.ok(inBoth(stepKey(sc, step, part)), `${sc}/${step}.${part}`);
  }
});

test('a scenario overrides only the steps that differ', () => {
  const cases = [
    ['pc2pc', 'run', 't', 'g.pc2pc.run.t'],
    ['mac2pc', 'run', 't', 'g.run.t'],
    ['phone', 'run', 't', 'g.run.t'],
    ['phone', 'run', 'b', 'g.phone.run.b'],
    ['text', 'url', 'b', 'g.text.url.b'],
    ['onedesk', 'hot', 'b', 'g.onedesk.hot.b'],
  ];
  for (const [sc, step, part, want] of cases) assert.equal(stepKey(sc, step, part), want);
});

test('the tours and the guide describe this build on Linux, not Windows', () => {
  // "Send to Mac" is the name of the host console's box, not the Windows menu.
  const windows = /Windows|\.exe\b|Explorer|Проводник|Send to(?! Mac)/;
  for (const lang of ['en', 'ru'])
    for (const [k, v] of Object.entries(I18N[lang]))
      if (/^(g|tour|mk)\./.test(k)) assert.doesNotMatch(String(v), windows, `${lang} ${k}`);
});

test('every guide step has a drawing, and drawn texts are escaped', () => {
  for (const lang of ['en', 'ru']) {
    page.lang = lang;
    for (const [sc, s] of Object.entries(SCEN)) for (const step of s.steps) assert.ok(illus(step, sc).length > 40, `${sc}/${step}`);
  }
  page.lang = 'en';
  page.appVer = '<img src=x>';
  assert.doesNotMatch(illus('run'), /<img/);
  assert.match(illus('run'), /127\.0\.0\.2:8080/, 'another device shows its own address');
  page.appVer = '';
});
