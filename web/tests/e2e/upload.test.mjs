// Uploads from the browser into the real program: byte-exact results, resuming
// after a restart, a PIN change in the middle, and the host console's outbox copy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { readFileSync, statSync } from 'node:fs';
import { Program, launchBrowser, missing, tempDir, makeFile, sha, listFiles, partSize, login, throttle, sleep } from './harness.mjs';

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

async function newProgram(tag, pin) {
  const p = new Program(tag);
  cleanup.push(p);
  return p.start(pin);
}

const received = (prog) => listFiles(prog.dir, (r) => r === '.talmora-transfer-temp' || r === 'To Mac');
// The Linux build names the computer by its host name.
const allDone = (page, text = '✓ All files are on ', timeout = 90000) =>
  page.locator('#stLine', { hasText: text }).waitFor({ timeout });

// The name the page learns once it is logged in.
const hostName = async (prog) => (await (await fetch(prog.host + 'api/whoami')).json()).name;

async function waitFor(cond, ms = 30000) {
  const end = Date.now() + ms;
  while (!(await cond())) {
    if (Date.now() > end) throw new Error('timed out');
    await sleep(25);
  }
}

test('files and a folder arrive byte for byte; junk stays behind; a second send is skipped', { skip: why || false }, async () => {
  const prog = await newProgram('files');
  const src = tempDir('src');
  const files = [
    makeFile(join(src, 'empty.bin'), 0),
    makeFile(join(src, 'one.txt'), 1000),
    makeFile(join(src, 'Ünïcode ñame.txt'), 4321),
    makeFile(join(src, 'mid.bin'), 5 * MiB + 7),
    makeFile(join(src, 'big.bin'), 32 * MiB + 3), // large queue, three chunks
  ];
  const album = join(src, 'album');
  makeFile(join(album, 'x.jpg'), 100000);
  makeFile(join(album, 'sub', 'y.bin'), 2 * MiB);
  makeFile(join(album, 'sub', 'deeper', 'z.txt'), 10);
  for (const junk of ['.DS_Store', '._x.jpg', 'sub/._y.bin', '.Trashes/t.txt', 'sub/.fseventsd/f'])
    makeFile(join(album, junk), 50);

  const ctx = await browser.newContext({ locale: 'en-US' });
  const page = await ctx.newPage();
  await login(page, prog);
  await page.setInputFiles('#inFiles', files);
  await allDone(page);
  assert.equal(await page.title(), '✓ Done — Talmora Transfer');
  assert.match(await page.textContent('#doneSum'), /^Done: 5 files$/);
  assert.ok(await page.isHidden('#btnPause'));

  await page.setInputFiles('#inDir', album);
  await page.locator('#doneSum', { hasText: 'Done: 3 files' }).waitFor();
  await allDone(page);

  const want = ['album/sub/deeper/z.txt', 'album/sub/y.bin', 'album/x.jpg', 'big.bin', 'empty.bin', 'mid.bin', 'one.txt', 'Ünïcode ñame.txt'].sort();
  assert.deepEqual(received(prog), want);
  for (const rel of want) assert.equal(sha(join(prog.dir, rel)), sha(join(src, rel)), rel);

  // The same files again: a new session, and the server says they are there.
  await page.setInputFiles('#inFiles', files);
  await page.locator('#doneSum', { hasText: 'of them were already on ' }).waitFor();
  assert.match(await page.textContent('#doneSum'), /^Done: 5 files · 5 of them were already on \S+$/);
  await allDone(page);
  await ctx.close();
});

test('a large file resumes where it stopped after the program restarts', { skip: why || false }, async () => {
  const prog = await newProgram('resume');
  const src = tempDir('src');
  const file = makeFile(join(src, 'video.mov'), 80 * MiB + 123);
  const ctx = await browser.newContext({ locale: 'en-US' });
  const page = await ctx.newPage();
  await login(page, prog);
  await throttle(page, 12 * MiB);
  const ups = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname === '/api/up') ups.push({ o: Number(u.searchParams.get('o')), at: Date.now() });
  });
  await page.setInputFiles('#inFiles', [file]);

  // Pause in the middle: the running chunk stops at once, the title says so.
  await waitFor(async () => partSize(prog) >= 4 * MiB);
  await page.click('#btnPause');
  await page.locator('#stLine', { hasText: 'Paused' }).waitFor();
  assert.match(await page.title(), /^⏸ \d+% — Talmora Transfer$/);
  assert.equal(await page.textContent('#btnPause'), 'Resume');
  // Cancel answered "no" changes nothing.
  page.once('dialog', (d) => d.dismiss());
  await page.click('#btnCancel');
  assert.equal(await page.textContent('#stLine'), 'Paused');
  await page.click('#btnPause');

  await waitFor(async () => partSize(prog) >= 20 * MiB, 60000);
  const restartAt = Date.now();
  await prog.restart();
  const kept = partSize(prog);
  assert.ok(kept >= 20 * MiB, 'the partial file survived');

  await allDone(page);
  assert.equal(sha(join(prog.dir, 'video.mov')), sha(file));
  const after = ups.filter((u) => u.at > restartAt);
  assert.ok(after.length > 0);
  assert.ok(after[0].o >= kept - 16 * MiB && after[0].o > 0, `resumed at ${after[0].o}, partial held ${kept}`);
  await ctx.close();
});

test('a PIN change in the middle asks for the PIN again, then the transfer finishes', { skip: why || false }, async () => {
  const prog = await newProgram('relogin', '112233');
  const src = tempDir('src');
  const big = makeFile(join(src, 'large.bin'), 48 * MiB);
  const small = [1, 2, 3, 4].map((i) => makeFile(join(src, `small${i}.bin`), 3 * MiB + i));
  const ctx = await browser.newContext({ locale: 'en-US' });
  const page = await ctx.newPage();
  await login(page, prog);
  await throttle(page, 12 * MiB);
  await page.setInputFiles('#inFiles', [big, ...small]);
  await waitFor(async () => partSize(prog) >= 4 * MiB);

  await prog.restart('445566');
  await page.locator('#v-pin').waitFor({ state: 'visible', timeout: 30000 });
  assert.equal(await page.textContent('#pinLead'), 'The computer is asking for the PIN again. The transfer will continue after that.');
  await page.fill('#pinInput', '445566');
  await page.click('#pinBtn');
  await page.locator('#v-send').waitFor({ state: 'visible' });
  await allDone(page);
  for (const f of [big, ...small]) {
    const name = f.slice(src.length + 1);
    assert.equal(sha(join(prog.dir, name)), sha(f), name);
  }
  await ctx.close();
});

test('the host console copies dropped files into the outbox', { skip: why || false }, async () => {
  const prog = await newProgram('host');
  const src = tempDir('src');
  const a = makeFile(join(src, 'for-mac.pdf'), 3 * MiB + 1);
  const b = makeFile(join(src, 'note.txt'), 12);
  const ctx = await browser.newContext({ locale: 'en-US' });
  const page = await ctx.newPage();
  await page.goto(prog.host);
  await page.locator('#v-host').waitFor({ state: 'visible' });
  await page.setInputFiles('#inFiles', [a, b]);
  await allDone(page, '✓ All files are available on the Mac');
  for (const f of [a, b]) {
    const name = f.slice(src.length + 1);
    assert.equal(sha(join(prog.dir, 'To Mac', name)), sha(f), name);
  }
  assert.deepEqual(received(prog), [], 'nothing landed in the save folder');
  await ctx.close();
});

test('dropped files are sent with their times; junk names are left out', { skip: why || false }, async () => {
  const prog = await newProgram('drop');
  const ctx = await browser.newContext({ locale: 'en-US' });
  const page = await ctx.newPage();
  await login(page, prog);
  const name = await hostName(prog);
  await page.locator('#peerName', { hasText: name }).waitFor();
  const shown = await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['hello drop'], 'dropped.txt', { lastModified: 1700000000000 }));
    dt.items.add(new File([new Uint8Array(70000).map((_, i) => i % 251)], 'bin.dat'));
    dt.items.add(new File(['junk'], '.DS_Store'));
    dt.items.add(new File(['m'], '<img src=x onerror="window.__xss=1">.txt'));
    const ev = (type) => new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true });
    document.body.dispatchEvent(ev('dragenter'));
    const overlay = document.body.classList.contains('dragging') && getComputedStyle(document.getElementById('overlay')).display;
    const text = document.getElementById('overlayTxt').textContent;
    document.body.dispatchEvent(ev('drop'));
    return { overlay, text, after: document.body.classList.contains('dragging') };
  });
  assert.deepEqual(shown, { overlay: 'flex', text: 'Release to send the files to ' + name, after: false });
  await allDone(page);
  assert.deepEqual(received(prog), ['_img src=x onerror=_window.__xss=1__.txt', 'bin.dat', 'dropped.txt']);
  // Names from files and from the server are text, never markup.
  await page.click('#doneBox summary');
  assert.equal(await page.locator('#doneList img, #runList img').count(), 0);
  assert.match(await page.textContent('#doneList'), /_img src=x onerror=_window.__xss=1__.txt/);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.equal(readFileSync(join(prog.dir, 'dropped.txt'), 'utf8'), 'hello drop');
  assert.equal(statSync(join(prog.dir, 'dropped.txt')).mtimeMs, 1700000000000);
  const bin = readFileSync(join(prog.dir, 'bin.dat'));
  assert.equal(bin.length, 70000);
  assert.ok(bin.every((b, i) => b === i % 251));
  await ctx.close();
});

test('a name with bidirectional controls arrives as sent and is shown isolated, its controls visible', { skip: why || false }, async () => {
  const prog = await newProgram('bidi');
  const src = tempDir('bidi');
  const name = '\u202Eevil\u202Dtxt.exe';
  makeFile(join(src, name), 100);
  makeFile(join(src, 'plain.txt'), 10);
  const ctx = await browser.newContext({ locale: 'en-US' });
  const page = await ctx.newPage();
  await login(page, prog);
  await page.setInputFiles('#inFiles', [join(src, name), join(src, 'plain.txt')]);
  await allDone(page);
  assert.deepEqual(received(prog), [name, 'plain.txt'].sort(), 'the bytes on disk are the name as sent');
  const shown = await page.$$eval('#doneList li', (lis) =>
    lis.map((li) => {
      const n = li.querySelector('.r-name');
      return { tag: n.tagName, bidi: getComputedStyle(n).unicodeBidi, text: n.textContent, title: n.title };
    }),
  );
  assert.equal(shown.length, 2);
  for (const s of shown) {
    assert.equal(s.tag, 'BDI');
    assert.equal(s.bidi, 'isolate');
    assert.ok(s.title.startsWith('\u2068') && s.title.endsWith('\u2069'), 'the tooltip is isolated too');
  }
  assert.ok(shown.some((s) => s.text === '\\u202Eevil\\u202Dtxt.exe'));
  await ctx.close();
});
