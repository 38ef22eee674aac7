// States that tell the truth, against the real program: upload figures after
// a retry, a finished session with failures, a file to choose again, names
// that keep their extension; texts that fit a computer whose firewall this
// program cannot change; where the focus goes when an overlay closes; and the
// host's activity card when the program is gone (the last test: it ends it).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { rmSync } from 'node:fs';
import { Program, launchBrowser, missing, login, makeFile, tempDir, throttle } from './harness.mjs';

const why = missing();
const MiB = 1 << 20;
let browser;
let prog;
let src;

const iPhone =
  'Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1';
const phone = (size = { width: 390, height: 844 }) =>
  browser.newContext({ viewport: size, isMobile: true, hasTouch: true, userAgent: iPhone, locale: 'en-US' });
const desktop = () => browser.newContext({ viewport: { width: 1280, height: 860 }, locale: 'en-US' });
const focused = (page) => page.evaluate(() => document.activeElement && (document.activeElement.id || document.activeElement.tagName));

before(async () => {
  if (why) return;
  prog = await new Program('states').start();
  src = tempDir('states');
  browser = await launchBrowser();
});
after(async () => {
  if (browser) await browser.close();
  if (prog) await prog.cleanup();
});

test('after a retry the figures count only the time spent sending; a finished session with failures shows it; a vanished file is to be chosen again', { skip: why || false, timeout: 60000 }, async () => {
  const gone = makeFile(join(src, 'gone.bin'), 200000);
  const kept = makeFile(join(src, 'kept.bin'), 300000);
  const ctx = await phone();
  const page = await ctx.newPage();
  await page.clock.install();
  await login(page, prog);
  await page.route('**/api/plan', async (route) => {
    rmSync(gone, { force: true });
    await route.continue();
  });
  await page.setInputFiles('#inFiles', [gone, kept]);
  await page.locator('#stLine', { hasText: '1 file not sent' }).waitFor();
  // Its own state: not a bar standing full at 99 %.
  assert.ok(await page.isVisible('#pctMark'));
  assert.equal(await page.getAttribute('#pctMark', 'title'), 'Finished, but not every file was sent');

  // Ten idle minutes before the retry count neither in "Took" nor in the average.
  await page.clock.fastForward('10:00');
  await page.click('#errBox summary');
  await page.click('#btnRetry');
  await page.locator('#errList', { hasText: 'changed or deleted after it was chosen — choose it again' }).waitFor({ state: 'attached' });
  await page.locator('#stLine', { hasText: '1 file not sent' }).waitFor();
  const stats = await page.textContent('#stats');
  assert.match(stats, /Took \d+ s/);
  assert.doesNotMatch(stats, /min/);
  await ctx.close();
});

test('at 320 px a long name keeps its extension', { skip: why || false, timeout: 60000 }, async () => {
  const long = makeFile(join(src, 'Quarterly report of the regional office for the third quarter, final version approved.pdf'), 100);
  const ctx = await phone({ width: 320, height: 568 });
  const page = await ctx.newPage();
  await login(page, prog);
  await page.setInputFiles('#inFiles', [long]);
  await page.locator('#stLine.ok').waitFor();
  await page.click('#doneBox summary');
  const name = page.locator('#doneList .r-name').first();
  const fit = await name.evaluate((e) => ({ text: e.textContent, whole: e.scrollWidth <= e.clientWidth + 1 }));
  assert.match(fit.text, /\.pdf$/);
  assert.ok(fit.whole, 'nothing of the name is clipped');
  await ctx.close();
});

test('without a firewall button the help box, the tour and the guide say what to do instead', { skip: why || false, timeout: 60000 }, async () => {
  const ctx = await desktop();
  const host = await ctx.newPage();
  await host.goto(prog.host + '?tour=7');
  await host.locator('#tourBody').waitFor();
  assert.ok(await host.isHidden('#fwBtn'));
  assert.match(await host.textContent('#tourBody'), /allow it in the firewall’s own settings/);
  assert.match(await host.textContent('#helpBox'), /allow the port of the address in the firewall’s own settings/);
  await host.keyboard.press('Escape');
  await host.goto(prog.host + '?tour=0&guide=mac2pc&step=1');
  await host.locator('#guide:not([hidden])').waitFor();
  const step = await host.textContent('#gBody');
  assert.match(step, /allow the port of the address in the firewall’s own settings/);
  assert.doesNotMatch(step, /firewall button/);
  await ctx.close();
});

test('the focus goes back to what opened the tour, the guide and Cancel; a guide from the query takes it on the PIN screen', { skip: why || false, timeout: 60000 }, async () => {
  const ctx = await desktop();
  const host = await ctx.newPage();
  await host.goto(prog.host + '?tour=0');
  await host.locator('#v-host').waitFor({ state: 'visible' });
  for (const item of ['#miTour', '#miGuide']) {
    await host.click('#btnHelp');
    await host.click(item);
    await host.locator(item === '#miTour' ? '#tourCard [data-act=next]' : '#guide:not([hidden])').waitFor();
    await host.keyboard.press('Escape');
    assert.equal(await focused(host), 'btnHelp', item);
  }

  const page = await (await phone()).newPage();
  await page.goto(prog.client + '?guide=phone&step=2');
  await page.locator('#v-pin').waitFor({ state: 'visible' });
  await page.waitForFunction(() => document.getElementById('guide').contains(document.activeElement));
  await page.keyboard.press('Escape');
  await login(page, prog);
  const big = makeFile(join(src, 'cancel-me.bin'), 8 * MiB);
  const cdp = await throttle(page, 256 * 1024);
  await page.setInputFiles('#inFiles', [big]);
  await page.locator('#btnCancel').waitFor({ state: 'visible' });
  page.once('dialog', (d) => d.accept());
  await page.click('#btnCancel');
  await page.locator('#prog').waitFor({ state: 'hidden' });
  assert.equal(await focused(page), 'lblFiles');
  await cdp.detach();
  await page.context().close();
  await ctx.close();
});

// Last: it ends the program.
test('the activity card says the connection is lost once the program is gone, not a frozen speed', { skip: why || false, timeout: 60000 }, async () => {
  const ctx = await desktop();
  const host = await ctx.newPage();
  await host.goto(prog.host + '?tour=0');
  const page = await (await phone()).newPage();
  await login(page, prog);
  const big = makeFile(join(src, 'slow.bin'), 16 * MiB);
  await throttle(page, 512 * 1024);
  await page.setInputFiles('#inFiles', [big]);
  await host.locator('#actSpeed', { hasText: /^Speed / }).waitFor({ timeout: 20000 });
  await prog.stop();
  await host.locator('#actSpeed', { hasText: 'no connection' }).waitFor({ timeout: 20000 });
  await page.context().close();
  await ctx.close();
});
