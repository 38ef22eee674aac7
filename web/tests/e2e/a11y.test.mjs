// Accessibility of every view, in both languages and both colour schemes:
// the accessibility engine finds nothing serious, and the keyboard reaches what matters.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { Program, launchBrowser, missing, login, axeFindings, tempDir, makeFile } from './harness.mjs';

const why = missing();
let browser;
let prog;
let src;

before(async () => {
  if (why) return;
  prog = await new Program('a11y').start();
  browser = await launchBrowser();
  src = tempDir('a11y');
});
after(async () => {
  if (browser) await browser.close();
  if (prog) await prog.cleanup();
});

const combos = [];
for (const lang of ['en', 'ru']) for (const colorScheme of ['light', 'dark']) combos.push({ lang, colorScheme });

for (const { lang, colorScheme } of combos) {
  test(`every view passes the accessibility engine (${lang}, ${colorScheme})`, { skip: why || false, timeout: 120000 }, async () => {
    const ctx = await browser.newContext({ locale: lang === 'ru' ? 'ru-RU' : 'en-US', colorScheme });
    const page = await ctx.newPage();
    const found = {};
    const look = async (name) => {
      const f = await axeFindings(page);
      if (f.length) found[name] = f;
    };
    await page.goto(prog.client + '?tour=0&lang=' + lang);
    await page.locator('#v-pin').waitFor({ state: 'visible' });
    await look('pin');
    await page.fill('#pinInput', '0000');
    await page.click('#pinBtn');
    await page.locator('#pinErr:not([hidden])').waitFor();
    await look('pin error');
    await page.fill('#pinInput', prog.pin);
    await page.click('#pinBtn');
    await page.locator('#v-send').waitFor({ state: 'visible' });
    await look('send');

    await page.fill('#txField', 'first https://example.org/x');
    await page.locator('#txStatus.ok').waitFor();
    await page.fill('#txField', 'second text, quite different');
    await page.locator('#txStatus.ok').waitFor();
    await page.locator('#txHist').waitFor();
    await page.click('#txHistSum');
    const f = makeFile(join(src, `a-${lang}-${colorScheme}.bin`), 1000);
    await page.setInputFiles('#inFiles', [f]);
    await page.locator('#stLine.ok').waitFor();
    await page.click('#doneBox summary');
    // The lists with rows in them: offered by the PC (new ones marked) and saved on it.
    makeFile(join(prog.dir, 'To Mac', `offer-${lang}-${colorScheme}.pdf`), 2000);
    makeFile(join(prog.dir, 'To Mac', `second-${lang}-${colorScheme}.txt`), 20);
    await page.locator('#inList a.dl-link').nth(1).waitFor();
    // The saved files open folded.
    await page.click('#remoteSum');
    await page.locator('#remoteList a.dl-link').first().waitFor();
    await look('send with text, files and lists');

    const host = await ctx.newPage();
    await host.goto(prog.host + '?tour=0&lang=' + lang);
    await host.locator('#v-host').waitFor({ state: 'visible' });
    await host.locator('#outList li').first().waitFor();
    await host.locator('#addrBody > *').first().waitFor();
    const hostFound = await axeFindings(host);
    if (hostFound.length) found.host = hostFound;
    assert.deepEqual(found, {});
    await ctx.close();
  });
}

test('keyboard: focus goes to the first control after login, the pickers open with Enter, the focus is visible', { skip: why || false, timeout: 60000 }, async () => {
  const ctx = await browser.newContext({ locale: 'en-US' });
  const page = await ctx.newPage();
  await page.goto(prog.client + '?tour=0');
  await page.locator('#v-pin').waitFor({ state: 'visible' });
  await page.waitForFunction(() => document.activeElement?.id === 'pinInput');
  await page.keyboard.type(prog.pin);
  await page.keyboard.press('Enter');
  await page.locator('#v-send').waitFor({ state: 'visible' });
  await page.waitForFunction(() => document.activeElement?.id === 'lblFiles');
  const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  assert.equal(outline, 'solid', 'the focus is visible');
  // Enter on the files button and Space on the folder button reach their file inputs.
  await page.evaluate(() => {
    window.picks = [];
    for (const id of ['inFiles', 'inDir']) document.getElementById(id).addEventListener('click', () => window.picks.push(id));
  });
  await page.keyboard.press('Enter');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Space');
  assert.deepEqual(await page.evaluate(() => window.picks), ['inFiles', 'inDir']);
  // Tab reaches the text field and its buttons, and comes round to the pickers again.
  const seen = new Set();
  for (let i = 0; i < 80 && !(seen.has('lblDir') && seen.has('txField')); i++) {
    await page.keyboard.press('Tab');
    seen.add(await page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName));
  }
  for (const id of ['lblDir', 'txField']) assert.ok(seen.has(id), `${id} reachable: ${[...seen]}`);
  await ctx.close();
});
