// Screenshots of the file lists (the other device's and the host console's) at
// desktop and phone sizes, in both languages and colour schemes.
// Usage: TALMORA_PROGRAM=... node tools/screens-lists.mjs OUTDIR
import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { Program, launchBrowser, makeFile, sleep } from '../tests/e2e/harness.mjs';

const out = process.argv[2] || 'screens';
mkdirSync(out, { recursive: true });
const browser = await launchBrowser();
const prog = await new Program('screens-lists').start('246810');
const box = join(prog.dir, 'To Mac');
makeFile(join(box, 'Holiday photos/IMG_2041 — the long name of a picture taken at the seaside on a sunny day.jpg'), 3 << 20);
for (let i = 0; i < 4; i++) makeFile(join(box, `contract-${i}.pdf`), (i + 1) * 210000);
makeFile(join(box, 'empty.txt'), 0);
makeFile(join(prog.dir, 'from the Mac/Screenshot 2026-12-18 at 10.14.22.png'), 800000);
makeFile(join(prog.dir, 'notes.txt'), 1200);
const sizes = { desk: { width: 1280, height: 800 }, phone: { width: 390, height: 844 } };

// The outbox answer with one file being downloaded, one done and one missing; some activity.
async function dress(page) {
  // A route may still be answering when its page closes.
  const safe = (fn) => async (r) => {
    try {
      await fn(r);
    } catch {
      /* the page is gone */
    }
  };
  await page.route('**/api/outbox', safe(async (r) => {
    const res = await r.fetch();
    const body = await res.json();
    if (body.items[0]) Object.assign(body.items[0], { st: 'dl', got: Math.floor(body.items[0].size * 0.42) });
    if (body.items[1]) Object.assign(body.items[1], { st: 'done' });
    if (body.items[2]) Object.assign(body.items[2], { missing: true });
    await r.fulfill({ response: res, json: body });
  }));
  await page.route('**/api/host/activity', safe(async (r) => {
    const now = Date.now();
    await r.fulfill({
      json: {
        now,
        total: 5 << 20,
        items: [
          { name: 'IMG_0001.HEIC', size: 2400000, got: 2400000, done: true, updated: now - 3000 },
          { name: 'Keynote presentation final final.key', size: 48 << 20, got: 19 << 20, done: false, updated: now - 200 },
          { name: 'archive.zip', size: 9 << 20, got: 1 << 20, done: false, updated: now - 20000 },
        ],
      },
    });
  }));
  await page.route('**/api/host/info', safe(async (r) => {
    const res = await r.fetch();
    const info = await res.json();
    info.urls = [
      { url: `http://192.168.1.34:${prog.port}`, ip: '192.168.1.34', iface: 'wlp2s0', kind: 'lan', virtual: false },
      { url: `http://169.254.20.7:${prog.port}`, ip: '169.254.20.7', iface: 'enp3s0', kind: 'direct', virtual: false },
    ];
    await r.fulfill({ response: res, json: info });
  }));
}

try {
  for (const lang of ['en', 'ru']) {
    for (const [sz, viewport] of Object.entries(sizes)) {
      for (const colorScheme of ['light', 'dark']) {
        const tag = `${sz}-${lang}-${colorScheme}`;
        const ctx = await browser.newContext({ viewport, colorScheme, locale: lang === 'ru' ? 'ru-RU' : 'en-US' });
        const page = await ctx.newPage();
        await page.goto(prog.client + '?tour=0&lang=' + lang);
        await page.fill('#pinInput', prog.pin);
        await page.click('#pinBtn');
        await page.locator('#inList a').first().waitFor();
        await page.locator('#remoteList a').first().waitFor();
        await sleep(300);
        await page.screenshot({ path: join(out, `lists-client-${tag}.png`), fullPage: true });
        await page.locator('#inCard').screenshot({ path: join(out, `lists-in-${tag}.png`) });
        await ctx.close();

        const hctx = await browser.newContext({ viewport, colorScheme, locale: lang === 'ru' ? 'ru-RU' : 'en-US' });
        const hp = await hctx.newPage();
        await dress(hp);
        await hp.goto(prog.host + '?tour=0&lang=' + lang);
        await hp.locator('#outList li').first().waitFor();
        await hp.locator('#actList li').first().waitFor();
        await sleep(1500);
        await hp.screenshot({ path: join(out, `lists-host-${tag}.png`), fullPage: true });
        await hctx.close();
      }
    }
  }
} finally {
  await browser.close();
  await prog.cleanup();
}
