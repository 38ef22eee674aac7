// Screenshots of every view at desktop and phone sizes in both languages, for looking at the page.
// Usage: TALMORA_PROGRAM=... node tools/screens.mjs OUTDIR
import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { Program, launchBrowser, tempDir, makeFile, throttle, partSize, sleep } from '../tests/e2e/harness.mjs';

const out = process.argv[2] || 'screens';
mkdirSync(out, { recursive: true });
let prog = null;
const browser = await launchBrowser();
const src = tempDir('src');
const files = [makeFile(join(src, 'Holiday photos/IMG_2041 — the long name of a picture taken at the seaside.jpg'), 3 << 20)];
for (let i = 0; i < 5; i++) files.push(makeFile(join(src, `doc-${i}.pdf`), (i + 1) * 200000));
const big = makeFile(join(src, 'video.mov'), 60 << 20);
const sizes = { desk: { width: 1280, height: 800 }, phone: { width: 390, height: 844 } };

try {
  for (const lang of ['en', 'ru']) {
    for (const [sz, viewport] of Object.entries(sizes)) {
      if (prog) await prog.cleanup();
      prog = await new Program('screens').start('246810');
      const ctx = await browser.newContext({ viewport, locale: lang === 'ru' ? 'ru-RU' : 'en-US', deviceScaleFactor: 1 });
      const page = await ctx.newPage();
      const shot = (name) => page.screenshot({ path: join(out, `${name}-${sz}-${lang}.png`) });
      await page.route('**/api/whoami', async (r) => {
        await sleep(1500);
        r.continue();
      });
      page.goto(prog.client + '?lang=' + lang);
      await page.locator('#v-boot').waitFor({ state: 'visible' });
      await sleep(200);
      await shot('boot');
      await page.locator('#v-pin').waitFor({ state: 'visible' });
      await page.unroute('**/api/whoami');
      await page.fill('#pinInput', '1111');
      await page.click('#pinBtn');
      await page.locator('#pinErr:not([hidden])').waitFor();
      await shot('pin');
      await page.fill('#pinInput', prog.pin);
      await page.click('#pinBtn');
      await page.locator('#v-send').waitFor({ state: 'visible' });
      await shot('send');
      const cdp = await throttle(page, 6 << 20);
      await page.setInputFiles('#inFiles', [...files, big]);
      await sleep(3500);
      await shot('progress');
      await page.click('#btnPause');
      await sleep(400);
      await shot('paused');
      await page.click('#btnPause');
      await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
      await page.locator('#stLine.ok').waitFor({ timeout: 60000 });
      await page.click('#doneBox summary');
      await shot('done');
      await page.evaluate(() => document.body.classList.add('dragging'));
      await shot('drag');
      await ctx.close();

      // The free-space banner, with the server's plan answer changed in the browser.
      const sctx = await browser.newContext({ viewport, locale: lang === 'ru' ? 'ru-RU' : 'en-US' });
      const sp = await sctx.newPage();
      await sp.goto(prog.client + '?lang=' + lang);
      await sp.fill('#pinInput', prog.pin);
      await sp.click('#pinBtn');
      await sp.locator('#v-send').waitFor({ state: 'visible' });
      await sp.route('**/api/plan', async (route) => {
        const r = await route.fetch();
        const body = await r.json();
        body.free = 1 << 20;
        await route.fulfill({ response: r, body: JSON.stringify(body) });
      });
      await sp.setInputFiles('#inDir', join(src, 'Holiday photos'));
      await sp.locator('#banner .banner').waitFor();
      await sleep(400);
      await sp.screenshot({ path: join(out, `space-${sz}-${lang}.png`) });
      await sctx.close();

      const hctx = await browser.newContext({ viewport, locale: lang === 'ru' ? 'ru-RU' : 'en-US' });
      const hp = await hctx.newPage();
      await hp.goto(prog.host + '?lang=' + lang);
      await hp.locator('#v-host').waitFor({ state: 'visible' });
      await hp.screenshot({ path: join(out, `host-${sz}-${lang}.png`) });
      await hctx.close();

      // The text pad with history and a link, a tour, the guide, and the dark scheme.
      for (const colorScheme of ['light', 'dark']) {
        const tctx = await browser.newContext({ viewport, colorScheme, locale: lang === 'ru' ? 'ru-RU' : 'en-US' });
        const tp = await tctx.newPage();
        await tp.goto(prog.client + '?tour=0&lang=' + lang);
        await tp.fill('#pinInput', prog.pin);
        await tp.click('#pinBtn');
        await tp.locator('#v-send').waitFor({ state: 'visible' });
        await tp.fill('#txField', 'Shopping list for the weekend: milk, bread');
        await tp.locator('#txStatus.ok').waitFor();
        await tp.fill('#txField', 'Meeting notes https://example.org/docs/a_(b). See you at 10:30.');
        await tp.locator('#txStatus.ok').waitFor();
        await tp.locator('#txHist').waitFor();
        await tp.click('#txHistSum');
        const tag = `${sz}-${lang}-${colorScheme}`;
        await tp.screenshot({ path: join(out, `text-${tag}.png`), fullPage: true });
        await tp.goto(prog.client + '?tour=2&lang=' + lang);
        await tp.locator('#tourCard h2').waitFor();
        await sleep(700);
        await tp.screenshot({ path: join(out, `tour-${tag}.png`) });
        await tp.goto(prog.client + '?tour=0&guide=mac2pc&step=1&lang=' + lang);
        await tp.locator('#guide .mk-qr').waitFor();
        await tp.screenshot({ path: join(out, `guide-${tag}.png`) });
        await tp.goto(prog.client + '?tour=0&guide=list&lang=' + lang);
        await tp.locator('#guide .g-sc').first().waitFor();
        await tp.screenshot({ path: join(out, `guide-list-${tag}.png`) });
        await tctx.close();
      }
    }
  }
} finally {
  await browser.close();
  if (prog) await prog.cleanup();
}
