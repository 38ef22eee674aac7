// The upload client's answers to trouble, against the real program with some
// of its answers replaced in the browser: lost connections, 409, 507, a refused
// batch, and too little free space.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { appendFileSync, utimesSync, rmSync } from 'node:fs';
import { Program, launchBrowser, missing, tempDir, makeFile, sha, login, throttle } from './harness.mjs';

const why = missing();
const MiB = 1 << 20;
let browser;
let prog;
let src;

before(async () => {
  if (why) return;
  prog = await new Program('faults').start();
  browser = await launchBrowser();
  src = tempDir('src');
});
after(async () => {
  if (browser) await browser.close();
  if (prog) await prog.cleanup();
});

const done = (page) => page.locator('#stLine.ok').waitFor({ timeout: 60000 });
const isUp = (r) => new URL(r.url()).pathname === '/api/up';
const isPlan = (r) => new URL(r.url()).pathname === '/api/plan';

async function freshPage(lang = 'en-US') {
  const ctx = await browser.newContext({ locale: lang });
  const page = await ctx.newPage();
  await login(page, prog);
  return { ctx, page };
}

test('lost chunks are retried after a resync of the offset; the state line and chip say so', { skip: why || false, timeout: 60000 }, async () => {
  const f = makeFile(join(src, 'net.bin'), 20 * MiB + 5);
  const { ctx, page } = await freshPage();
  const log = [];
  // At least two chunks are lost, and the rest until the state line and the
  // offline chip have been seen together.
  let drops = 2;
  let held = true;
  await page.route('**/api/up?*', (route) => (drops-- > 0 || held ? route.abort('connectionreset') : route.continue()));
  page.on('request', (r) => {
    if (isUp(r)) log.push('up ' + new URL(r.url()).searchParams.get('o'));
    if (isPlan(r)) log.push('plan ' + JSON.parse(r.postData()).length);
  });
  await page.setInputFiles('#inFiles', [f]);
  // Each resync briefly clears both, so they are looked at in one go, in
  // one of the back-off waits between lost chunks.
  await page.waitForFunction(
    () =>
      document.querySelector('#stLine')?.textContent.includes('No connection — retrying…') &&
      document.querySelector('#peer.off') &&
      // told in words too, not by colour and blinking alone
      document.querySelector('#peerOff:not([hidden])')?.textContent === 'no connection',
    null,
    { timeout: 30000 },
  );
  held = false;
  await done(page);
  assert.equal(sha(join(prog.dir, 'net.bin')), sha(f));
  assert.ok(!(await page.locator('#peer.off').count()));
  // plan, lost chunk, resync, lost chunk, resync, then the chunks go through.
  assert.deepEqual(log.slice(0, 5), ['plan 1', 'up 0', 'plan 1', 'up 0', 'plan 1']);
  await ctx.close();
});

test('a 409 makes the client adopt the server offset', { skip: why || false, timeout: 60000 }, async () => {
  const f = makeFile(join(src, 'conflict.bin'), 3 * MiB);
  const { ctx, page } = await freshPage();
  let once = true;
  await page.route('**/api/up?*', (route) => {
    if (once) {
      once = false;
      return route.fulfill({ status: 409, contentType: 'application/json', body: '{"offset":0}\n' });
    }
    return route.continue();
  });
  const offs = [];
  page.on('request', (r) => isUp(r) && offs.push(Number(new URL(r.url()).searchParams.get('o'))));
  await page.setInputFiles('#inFiles', [f]);
  await done(page);
  assert.deepEqual(offs, [0, 0]);
  assert.equal(sha(join(prog.dir, 'conflict.bin')), sha(f));
  await ctx.close();
});

test('a full disk pauses everything behind a banner that follows the language; Resume finishes', { skip: why || false, timeout: 60000 }, async () => {
  const f = makeFile(join(src, 'disk.bin'), 2 * MiB);
  const { ctx, page } = await freshPage();
  let once = true;
  await page.route('**/api/up?*', (route) => {
    if (!once) return route.continue();
    once = false;
    return route.fulfill({
      status: 507,
      contentType: 'application/json',
      body: JSON.stringify({ error: 'Couldn’t write to the Windows disk: disk full', code: 'write_failed', args: ['disk full'] }) + '\n',
    });
  });
  await page.setInputFiles('#inFiles', [f]);
  const banner = page.locator('#banner .banner.err');
  await banner.waitFor();
  assert.equal(
    await banner.locator('div').textContent(),
    'Couldn’t write to the computer’s disk: disk full. Free up space (or check the disk) and press “Resume”.',
  );
  assert.equal(await page.textContent('#stLine'), 'Paused');
  assert.ok(await page.isHidden('#btnPause'), 'the banner\'s Resume is the only one');
  await page.click('[data-setlang=ru]');
  assert.match(await banner.locator('div').textContent(), /^Не удалось записать на диск компьютера: disk full\. Освободите место/);
  await page.click('[data-setlang=en]');
  await banner.locator('button').click();
  await done(page);
  assert.ok(await page.isHidden('#banner'));
  assert.equal(sha(join(prog.dir, 'disk.bin')), sha(f));
  await ctx.close();
});

test('a refused batch fails its files with the server message; Retry sends them', { skip: why || false, timeout: 60000 }, async () => {
  const files = [1, 2, 3].map((i) => makeFile(join(src, `refused${i}.txt`), 100 * i));
  const { ctx, page } = await freshPage();
  await page.route('**/api/plan', (route) =>
    route.fulfill({
      status: 400,
      contentType: 'application/json',
      body: '{"error":"Too many files in one request","code":"list_too_big","args":[]}\n',
    }),
  );
  await page.setInputFiles('#inFiles', files);
  await page.locator('#stLine', { hasText: '3 files not sent — see the list below' }).waitFor();
  assert.equal(await page.textContent('#errSum'), 'Couldn’t send: 3 files');
  await page.click('#errBox summary');
  assert.match(await page.textContent('#errList'), /Too many files in one request/);
  // Nothing of the end state says done while files failed.
  assert.equal(await page.title(), '⚠ 3 files not sent — Talmora Transfer');
  assert.notEqual(await page.textContent('#pctNum'), '100');
  assert.match(await page.textContent('#stats'), /Files: 0 of 3/);
  assert.ok(await page.locator('#progBar.bad').count());
  await page.unroute('**/api/plan');
  await page.click('#btnRetry');
  await done(page);
  assert.ok(await page.isHidden('#errBox'));
  for (const f of files) assert.equal(sha(join(prog.dir, f.slice(src.length + 1))), sha(f));
  await ctx.close();
});

test('too little free space pauses the session until “Continue anyway”', { skip: why || false, timeout: 60000 }, async () => {
  const files = [1, 2].map((i) => makeFile(join(src, `space${i}.bin`), MiB * i));
  const { ctx, page } = await freshPage();
  let plans = 0;
  await page.route('**/api/plan', async (route) => {
    plans++;
    const r = await route.fetch();
    const body = await r.json();
    body.free = 1000;
    await route.fulfill({ response: r, body: JSON.stringify(body) });
  });
  const ups = [];
  page.on('request', (r) => isUp(r) && ups.push(r.url()));
  await page.setInputFiles('#inFiles', files);
  const banner = page.locator('#banner .banner.warn');
  await banner.waitFor();
  assert.match(await banner.textContent(), /Not enough space on the computer\. Still to send: 3\.0 MB, free: 1,000 B\./);
  assert.equal(await banner.locator('button').textContent(), 'Continue anyway');
  assert.ok(await page.isHidden('#btnPause'), 'one button for the one action');
  assert.equal(await page.textContent('#stLine'), 'Paused');
  assert.equal(ups.length, 0, 'nothing is sent before the answer');
  await banner.locator('button').click();
  await done(page);
  assert.ok(await page.isHidden('#banner'));
  assert.ok(plans >= 1);
  await ctx.close();
});

test('a file changed on disk during the transfer fails as unreadable; the others finish', { skip: why || false, timeout: 90000 }, async () => {
  const changing = makeFile(join(src, 'changing.bin'), 40 * MiB);
  const steady = makeFile(join(src, 'steady.txt'), 5000);
  const { ctx, page } = await freshPage();
  let first = true;
  await page.route('**/api/up?*', async (route) => {
    const u = new URL(route.request().url());
    if (first && u.searchParams.get('p') === 'changing.bin') {
      first = false;
      // The file changes under the browser after the first chunk was read.
      await route.continue();
      appendFileSync(changing, 'more');
      utimesSync(changing, new Date(), new Date(Date.now() + 5000));
      return;
    }
    return route.continue();
  });
  await page.setInputFiles('#inFiles', [changing, steady]);
  await page.locator('#stLine', { hasText: '1 file not sent' }).waitFor({ timeout: 80000 });
  assert.match(await page.textContent('#stats'), /Files: 1 of 2/);
  await page.click('#errBox summary');
  assert.match(await page.textContent('#errList'), /Couldn’t read the file on the PC — it may have been changed, moved or deleted during the transfer\./);
  assert.equal(sha(join(prog.dir, 'steady.txt')), sha(steady));
  await ctx.close();
});

// Watches the page for any sign of a lost connection from now on.
const watchOffline = (page) =>
  page.evaluate(() => {
    window.sawOffline = false;
    const check = () => {
      if (document.querySelector('#peer.off') || document.querySelector('#banner .banner') ||
          /No connection/.test(document.querySelector('#stLine')?.textContent || '')) window.sawOffline = true;
    };
    new MutationObserver(check).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });

test('a chosen file deleted before it was sent fails at once as unreadable, with no connection alarm', { skip: why || false, timeout: 60000 }, async () => {
  const gone = makeFile(join(src, 'gone.bin'), 3 * MiB);
  const kept = makeFile(join(src, 'kept.txt'), 700);
  const { ctx, page } = await freshPage();
  // The file disappears between choosing and sending.
  await page.route('**/api/plan', async (route) => {
    rmSync(gone, { force: true });
    await route.continue();
  });
  await watchOffline(page);
  await page.setInputFiles('#inFiles', [gone, kept]);
  await page.locator('#stLine', { hasText: '1 file not sent' }).waitFor();
  await page.click('#errBox summary');
  assert.match(await page.textContent('#errList'), /Couldn’t read the file on the PC/);
  assert.equal(await page.evaluate(() => window.sawOffline), false);
  // Retry fails it again the same way, still without the false alarm.
  await page.click('#btnRetry');
  await page.locator('#stLine', { hasText: '1 file not sent' }).waitFor();
  assert.equal(await page.evaluate(() => window.sawOffline), false);
  assert.equal(sha(join(prog.dir, 'kept.txt')), sha(kept));
  await ctx.close();
});

test('pausing keeps the running files and the percentage as they were', { skip: why || false, timeout: 60000 }, async () => {
  const f = makeFile(join(src, 'pause.bin'), 40 * MiB);
  const { ctx, page } = await freshPage();
  await throttle(page, 4 * MiB);
  await page.setInputFiles('#inFiles', [f]);
  await page.waitForFunction(() => parseFloat(document.getElementById('pctNum').textContent) >= 5 && document.querySelector('#runList li'));
  await page.click('#btnPause');
  await page.locator('#stLine', { hasText: 'Paused' }).waitFor();
  const before = await page.textContent('#pctNum');
  const rows = await page.$$eval('#runList li .r-name', (els) => els.map((e) => e.textContent));
  assert.deepEqual(rows, ['pause.bin'], 'the paused file stays listed');
  assert.ok(parseFloat(before) >= 5, `percentage kept: ${before}`);
  assert.ok((await page.title()).startsWith('⏸'));
  await ctx.close();
});
