// Long lists on a phone against the real program: 256 offered files and 1,000
// saved ones keep the page short and the keyboard's way through it short; the
// same name offered twice is told apart; downloaded rows are marked.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join, dirname } from 'node:path';
import { mkdirSync, writeFileSync, utimesSync } from 'node:fs';
import { Program, launchBrowser, missing, login, tempDir } from './harness.mjs';

const why = missing();
let browser;
let prog;

const iPhone =
  'Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1';
const phone = (lang) =>
  browser.newContext({
    viewport: { width: 390, height: 844 },
    isMobile: true,
    hasTouch: true,
    userAgent: iPhone,
    locale: lang === 'ru' ? 'ru-RU' : 'en-US',
    acceptDownloads: true,
  });

before(async () => {
  if (why) return;
  prog = await new Program('short').start();
  const out = join(prog.dir, 'To Mac');
  for (let i = 0; i < 254; i++) {
    mkdirSync(join(out, 'batch'), { recursive: true });
    writeFileSync(join(out, 'batch', `photo-${String(i).padStart(3, '0')}.jpg`), 'p' + i);
  }
  // The same name shared from two folders of the computer, files of different times.
  const paths = [];
  for (const [i, d] of ['trip', 'work'].entries()) {
    const f = join(tempDir('short'), d, 'notes.txt');
    mkdirSync(dirname(f), { recursive: true });
    writeFileSync(f, d);
    utimesSync(f, new Date(Date.UTC(2026, 4, 1, 10, 0, 5 + 20 * i)), new Date(Date.UTC(2026, 4, 1, 10, 0, 5 + 20 * i)));
    paths.push(f);
  }
  mkdirSync(join(prog.dir, 'saved'), { recursive: true });
  for (let i = 0; i < 1000; i++) writeFileSync(join(prog.dir, 'saved', `scan-${i}.pdf`), 's');
  const r = await fetch(prog.host + 'api/host/share', {
    method: 'POST',
    headers: { 'X-Requested-With': 'xtransfer', 'Content-Type': 'application/json' },
    body: JSON.stringify({ paths }),
  });
  assert.equal(r.status, 200, await r.text());
  browser = await launchBrowser();
});
after(async () => {
  if (browser) await browser.close();
  if (prog) await prog.cleanup();
});

// Links, buttons and fields the keyboard passes on its way down the page.
const tabStops = (page) =>
  page.evaluate(
    () =>
      [...document.querySelectorAll('a[href], button, summary, input, textarea, select')].filter(
        (e) => !e.disabled && e.tabIndex >= 0 && e.checkVisibility(),
      ).length,
  );

for (const lang of ['en', 'ru']) {
  test(`${lang}: 256 offered and 1,000 saved files keep the phone page short; "Show all" opens the rest`, { skip: why || false, timeout: 60000 }, async () => {
    const ctx = await phone(lang);
    const page = await ctx.newPage();
    await page.goto(prog.client + '?lang=' + lang);
    await login(page, prog);
    await page.locator('#inList a.dl-link').first().waitFor();
    await page.locator('#remoteSum', { hasText: lang === 'en' ? 'Show the list · 1,000 files' : /Показать список · 1\s000 файлов/ }).waitFor();
    assert.equal(await page.locator('#inList a.dl-link').count(), 20);
    assert.ok(await page.isHidden('#remoteList'), 'the saved files open folded');
    const height = await page.evaluate(() => document.documentElement.scrollHeight);
    assert.ok(height < 5000, `page height ${height}`);
    const stops = await tabStops(page);
    assert.ok(stops < 60, `tab stops ${stops}`);

    // "Show" on the notice brings "Download all" into view.
    await page.click('#toastShow');
    await page.waitForFunction(() => {
      const r = document.getElementById('inAll').getBoundingClientRect();
      return r.top >= 0 && r.bottom <= innerHeight;
    });

    const more = page.locator('#inList [data-all]');
    assert.equal(await more.textContent(), lang === 'en' ? 'Show all · 256 files' : 'Показать все · 256 файлов');
    await more.click();
    assert.equal(await page.locator('#inList a.dl-link').count(), 256);
    assert.equal(await page.evaluate(() => document.activeElement === document.querySelectorAll('#inList a.dl-link')[20]), true);
    await ctx.close();
  });
}

test('the same name offered twice shows its file\'s time; downloaded rows are marked for the session', { skip: why || false, timeout: 60000 }, async () => {
  const ctx = await phone('en');
  const page = await ctx.newPage();
  await login(page, prog);
  await page.click('#toastX');
  await page.click('#inList [data-all]');
  const rows = page.locator('#inList li', { hasText: 'notes.txt' });
  assert.equal(await rows.count(), 2);
  const where = await rows.evaluateAll((lis) => lis.map((li) => li.querySelector('.r-where')?.textContent));
  assert.equal(where.length, 2);
  assert.ok(where.every((w) => /:\d\d:\d\d$/.test(w)) && where[0] !== where[1], JSON.stringify(where));

  const first = page.locator('#inList li', { hasText: 'photo-000.jpg' });
  await Promise.all([page.waitForEvent('download'), first.locator('a').click()]);
  await page.locator('#inList li.got', { hasText: 'photo-000.jpg' }).waitFor();
  assert.match(await first.textContent(), /✓ downloaded/);
  assert.equal(await page.locator('#inList li.got').count(), 1);
  await page.reload();
  await page.click('#inList [data-all]');
  await page.locator('#inList li.got', { hasText: 'photo-000.jpg' }).waitFor();

  // "Download all" marks every row.
  await Promise.all([page.waitForEvent('download'), page.click('#inAll')]);
  await page.locator('#inList li:not(.got):not(.more)').first().waitFor({ state: 'detached' });
  await ctx.close();
});
