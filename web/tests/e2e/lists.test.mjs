// The file lists against the real program: the other device downloads what the
// PC offers (one file, "Download all" one by one and as one ZIP) byte for byte,
// gets saved files back, and the host console shows the download state and
// the address panel's QR codes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { readFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { Program, launchBrowser, missing, tempDir, makeFile, login, execFileSync } from './harness.mjs';

const why = missing();
const MiB = 1 << 20;
let browser;
const cleanup = [];

before(async () => {
  if (!why) browser = await launchBrowser();
});
after(async () => {
  if (browser) await browser.close();
  for (const p of cleanup) await p.cleanup();
});

async function newProgram(tag) {
  const p = new Program(tag);
  cleanup.push(p);
  return p.start();
}

const outbox = (prog) => join(prog.dir, 'To Mac');

// Every download the page starts, as {name, bytes}, until n have finished.
async function collect(page, n, start) {
  const got = [];
  const done = new Promise((ok, fail) => {
    page.on('download', async (d) => {
      try {
        const p = await d.path();
        got.push({ name: d.suggestedFilename(), bytes: readFileSync(p) });
        if (got.length === n) ok();
      } catch (e) {
        fail(e);
      }
    });
  });
  await start();
  await done;
  return got;
}

test('one file, then "Download all" one by one, then as one ZIP: the bytes match', { skip: why || false, timeout: 120000 }, async () => {
  const prog = await newProgram('dl');
  const out = outbox(prog);
  mkdirSync(out, { recursive: true });
  const a = makeFile(join(out, 'report 2026 — итог.pdf'), 300000);
  const b = makeFile(join(out, 'sub', 'empty.bin'), 0);
  const ctx = await browser.newContext({ acceptDownloads: true, locale: 'en-US' });
  const page = await ctx.newPage();
  await login(page, prog);

  const rows = page.locator('#inList a.dl-link');
  await rows.first().waitFor();
  assert.equal(await rows.count(), 2);
  // Both are new: the badge, the notice and the title count say so.
  await page.locator('#inBadge', { hasText: 'new' }).waitFor();
  await page.locator('#toastTxt', { hasText: 'New files from the computer: 2' }).waitFor();
  assert.match(await page.title(), /^\(2\) /);

  const [one] = await collect(page, 1, () => page.locator('#inList a.dl-link', { hasText: 'report' }).click());
  assert.equal(one.name, 'report 2026 — итог.pdf');
  assert.ok(one.bytes.equals(readFileSync(a)));
  // The clicked item is no longer counted; the other still is.
  await page.waitForFunction(() => document.title.startsWith('(1) '));

  const seq = await collect(page, 2, () => page.click('#inAll'));
  const byName = Object.fromEntries(seq.map((d) => [d.name, d.bytes]));
  assert.ok(byName['report 2026 — итог.pdf'].equals(readFileSync(a)));
  assert.ok(byName['empty.bin'].equals(readFileSync(b)));
  await page.locator('#inHint', { hasText: 'All downloads have been started' }).waitFor();
  assert.doesNotMatch(await page.title(), /^\(/);

  // From 16 items "Download all" is one archive.
  const want = { 'report 2026 — итог.pdf': readFileSync(a), 'sub/empty.bin': readFileSync(b) };
  for (let i = 0; i < 14; i++) want[`batch/f${i}.dat`] = readFileSync(makeFile(join(out, 'batch', `f${i}.dat`), 1000 + i * 777));
  await page.locator('#inHint', { hasText: 'one archive' }).waitFor({ timeout: 15000 });
  const [zip] = await collect(page, 1, () => page.click('#inAll'));
  assert.equal(zip.name, 'Talmora Transfer.zip');
  await page.locator('#inHint', { hasText: 'Downloading “Talmora Transfer.zip” (16 files)' }).waitFor();
  const dir = tempDir('zip');
  const zp = join(dir, 'all.zip');
  writeFileSync(zp, zip.bytes);
  const listing = JSON.parse(
    execFileSync('python3', ['-c', `
import sys, zipfile, json, base64
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
print(json.dumps({i.filename: base64.b64encode(z.read(i)).decode() for i in z.infolist() if not i.is_dir()}))
`, zp], { encoding: 'utf8' }),
  );
  assert.equal(Object.keys(listing).length, 16);
  for (const [name, bytes] of Object.entries(want)) {
    // Entries carry the item's name; the base names here are all different.
    const base = name.split('/').pop();
    const key = Object.keys(listing).find((k) => k.split('/').pop() === base);
    assert.ok(key, `${name} in the archive (${Object.keys(listing).join(', ')})`);
    assert.ok(Buffer.from(listing[key], 'base64').equals(bytes), name);
  }
  await ctx.close();
});

test('"×" on the notice drops the title count but keeps the "new" tags; after a reload nothing is new; a changed file is new again', { skip: why || false, timeout: 60000 }, async () => {
  const prog = await newProgram('seen');
  const out = outbox(prog);
  makeFile(join(out, 'a.txt'), 10);
  makeFile(join(out, 'b.txt'), 20);
  const ctx = await browser.newContext({ locale: 'en-US' });
  const page = await ctx.newPage();
  await login(page, prog);
  await page.locator('#toastTxt', { hasText: 'New files from the computer: 2' }).waitFor();
  await page.click('#toastX');
  await page.waitForFunction(() => !document.title.startsWith('('));
  assert.equal(await page.locator('#inList .tag-new').count(), 2);
  await page.reload();
  await page.locator('#inList a.dl-link').nth(1).waitFor();
  assert.equal(await page.locator('#inList .tag-new').count(), 0);
  assert.ok(await page.isHidden('#toast'));
  // Same name, new size: new again, and counted.
  makeFile(join(out, 'a.txt'), 11);
  await page.locator('#inList li.fresh', { hasText: 'a.txt' }).waitFor({ timeout: 15000 });
  await page.waitForFunction(() => document.title.startsWith('(1) '));
  await ctx.close();
});

test('files saved on the PC are listed and download back byte for byte; the text pad\'s save reloads the list', { skip: why || false, timeout: 60000 }, async () => {
  const prog = await newProgram('remote');
  const f = makeFile(join(prog.dir, 'photos', 'a b#1.jpg'), 123456);
  const ctx = await browser.newContext({ acceptDownloads: true, locale: 'en-US' });
  const page = await ctx.newPage();
  await login(page, prog);
  const row = page.locator('#remoteList a.dl-link', { hasText: 'a b#1.jpg' });
  await row.waitFor();
  assert.match(await page.textContent('#remoteDesc'), /folder on the Windows computer/);
  const [d] = await collect(page, 1, () => row.click());
  assert.ok(d.bytes.equals(readFileSync(f)));
  // A file that appears later shows after a refresh.
  makeFile(join(prog.dir, 'later.txt'), 10);
  await page.click('#remoteRefresh');
  await page.locator('#remoteList', { hasText: 'later.txt' }).waitFor();
  // Saving the text pad on the PC adds its file to the list without a refresh.
  const before = await page.locator('#remoteList a.dl-link').count();
  await page.fill('#txField', 'saved from the pad');
  await page.locator('#txStatus.ok').waitFor();
  await page.click('#txSave');
  await page.waitForFunction((n) => document.querySelectorAll('#remoteList a.dl-link').length === n + 1, before);
  assert.match(await page.textContent('#remoteList'), /\.txt/);
  await ctx.close();
});

test('the host console shows "Mac is downloading" while the other side downloads, then "Downloaded by Mac"', { skip: why || false, timeout: 120000 }, async () => {
  const prog = await newProgram('state');
  const out = outbox(prog);
  const movie = makeFile(join(out, 'movie.mov'), 64 * MiB);
  makeFile(join(out, 'note.txt'), 100);
  const hostCtx = await browser.newContext({ locale: 'en-US' });
  const host = await hostCtx.newPage();
  await host.goto(prog.host);
  const row = host.locator('#outList li', { hasText: 'movie.mov' });
  await row.waitFor();
  assert.match(await row.textContent(), /waiting for Mac/);
  assert.equal(await host.locator('#outAll').isVisible(), true);

  // The other device, logged in by the browser, reads the file itself so that
  // it can hold the download in the middle: the server then waits on a full socket.
  const ctx = await browser.newContext({ locale: 'en-US' });
  const page = await ctx.newPage();
  await login(page, prog);
  await page.locator('#inList a.dl-link', { hasText: 'movie.mov' }).waitFor();
  const href = await page.locator('#inList a.dl-link', { hasText: 'movie.mov' }).getAttribute('href');
  const cookie = (await ctx.cookies()).map((c) => `${c.name}=${c.value}`).join('; ');
  const res = await fetch(new URL(href, prog.client), { headers: { cookie } });
  assert.equal(res.status, 200);
  const reader = res.body.getReader();
  const parts = [];
  let n = 0;
  while (n < MiB) {
    const { value } = await reader.read();
    parts.push(value);
    n += value.length;
  }
  await host.locator('#outList li', { hasText: /movie\.mov.*Mac is downloading · \d+%/ }).waitFor({ timeout: 30000 });
  const pct = Number(await row.locator('[role=progressbar]').getAttribute('aria-valuenow'));
  assert.ok(pct >= 0 && pct < 100, String(pct));
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    parts.push(value);
  }
  assert.ok(Buffer.concat(parts).equals(readFileSync(movie)));
  await host.locator('#outList li', { hasText: /movie\.mov.*✓ Downloaded by Mac/ }).waitFor({ timeout: 30000 });
  assert.match(await host.locator('#outList li', { hasText: 'note.txt' }).textContent(), /waiting for Mac/);

  // Removal asks first; the copy leaves the outbox folder.
  await host.locator('#outList li', { hasText: 'note.txt' }).getByRole('button').click();
  await host.locator('#modal', { hasText: 'Remove “' }).waitFor();
  await host.locator('#mFoot button', { hasText: 'Remove' }).click();
  await host.locator('#outList li', { hasText: 'note.txt' }).waitFor({ state: 'detached' });
  await ctx.close();
  await hostCtx.close();
});

test('the address panel\'s QR codes decode to the addresses shown; PIN boxes; Russian wording', { skip: why || false, timeout: 60000 }, async () => {
  let zbar = true;
  try {
    execFileSync('zbarimg', ['--version'], { stdio: 'ignore' });
  } catch {
    zbar = false;
  }
  const prog = await newProgram('addr');
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'en-US' });
  const page = await ctx.newPage();
  // Two addresses of our own choosing, so the ranking and the second QR are on screen on any machine.
  await page.route('**/api/host/info', async (r) => {
    const res = await r.fetch();
    const info = await res.json();
    info.urls = [
      { url: `http://10.11.12.13:${prog.port}`, ip: '10.11.12.13', iface: 'vboxnet0', kind: 'lan', virtual: true },
      { url: `http://192.168.7.20:${prog.port}`, ip: '192.168.7.20', iface: 'wlan0', kind: 'lan', virtual: false },
      { url: `http://169.254.9.9:${prog.port}`, ip: '169.254.9.9', iface: 'enp3s0', kind: 'direct', virtual: false },
    ];
    r.fulfill({ response: res, json: info });
  });
  await page.goto(prog.host);
  await page.locator('#addrPanel .addr-main').waitFor();
  assert.equal((await page.textContent('#addrPanel .addr-url')).trim(), `http://192.168.7.20:${prog.port}`);
  assert.match(await page.textContent('#addrPanel .addr-kind'), /wlan0 · Wi‑Fi or shared network/);
  assert.match(await page.textContent('#addrPanel .addr-alt'), /169\.254\.9\.9.*direct cable/);
  assert.doesNotMatch(await page.textContent('#addrPanel'), /10\.11\.12\.13/);
  assert.equal(await page.locator('#pinBoxes .pin-box').count(), prog.pin.length);
  assert.match(await page.title(), /192\.168\.7\.20/);
  if (zbar) {
    const dir = tempDir('addrqr');
    const svgs = page.locator('#addrPanel .addr-qr svg');
    assert.equal(await svgs.count(), 2);
    const want = [`http://192.168.7.20:${prog.port}/`, `http://169.254.9.9:${prog.port}/`];
    // Each code also carries the console's one-time login token after "#t=".
    const tokens = new Set();
    for (let i = 0; i < 2; i++) {
      const png = join(dir, `a${i}.png`);
      await svgs.nth(i).screenshot({ path: png });
      const got = execFileSync('zbarimg', ['--raw', '-q', png], { encoding: 'utf8' }).replace(/\n$/, '');
      assert.equal(got.slice(0, want[i].length), want[i]);
      assert.match(got.slice(want[i].length), /^#t=[A-Za-z0-9_-]{22}$/);
      tokens.add(got.slice(want[i].length));
    }
    assert.equal(tokens.size, 1);
  }
  await page.click('button[data-setlang="ru"]');
  await page.locator('#addrPanel .addr-kind', { hasText: 'Wi‑Fi или общая сеть' }).waitFor();
  await page.locator('#addrPanel', { hasText: 'Если не открывается, попробуйте другой адрес:' }).waitFor();
  await ctx.close();
});

test('a virtual adapter alone is the main address; no address at all says so; the outbox name comes from the info', { skip: why || false, timeout: 60000 }, async () => {
  const prog = await newProgram('noaddr');
  const ctx = await browser.newContext({ locale: 'en-US' });
  const page = await ctx.newPage();
  let urls = [{ url: `http://10.1.1.1:${prog.port}`, ip: '10.1.1.1', iface: 'docker0', kind: 'lan', virtual: true }];
  await page.route('**/api/host/info', async (r) => {
    const res = await r.fetch();
    r.fulfill({ response: res, json: { ...(await res.json()), urls, outName: 'Для Mac' } });
  });
  await page.goto(prog.host);
  await page.locator('#addrPanel .addr-kind', { hasText: 'docker0 · virtual adapter' }).waitFor();
  // The outbox folder's name from the info reaches the drop zone and the other ways to send.
  await page.locator('#dropLead', { hasText: '“Для Mac” folder' }).waitFor();
  await page.locator('#wayFolder', { hasText: '“Для Mac”' }).waitFor();
  urls = [];
  await page.locator('#addrPanel', { hasText: 'No network.' }).waitFor({ timeout: 10000 });
  await page.waitForFunction(() => /no network/i.test(document.title));
  await ctx.close();
});
