// The text pad against the real program: a client page (127.0.0.2) and the
// host console (127.0.0.1) sharing one text, races, restarts, history, saving.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Program, launchBrowser, missing, login, sleep } from './harness.mjs';

const why = missing();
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

async function pages(prog, locale = 'en-US') {
  const cctx = await browser.newContext({ locale });
  const client = await cctx.newPage();
  await login(client, prog);
  const hctx = await browser.newContext({ locale });
  const host = await hctx.newPage();
  await host.goto(prog.host);
  await host.locator('#v-host #textCard').waitFor();
  return { client, host, close: () => Promise.all([cctx.close(), hctx.close()]) };
}

const serverText = async (prog) => (await (await fetch(`http://127.0.0.1:${prog.port}/api/text`)).json()).text;
const fieldIs = (page, text, timeout = 15000) =>
  page.waitForFunction((s) => document.getElementById('txField').value === s, text, { timeout });
const synced = (page) => page.locator('#txStatus.ok').waitFor({ timeout: 15000 });

async function waitFor(cond, ms = 15000) {
  const end = Date.now() + ms;
  while (!(await cond())) {
    if (Date.now() > end) throw new Error('timed out');
    await sleep(25);
  }
}

test('two pages typing converge, both ways, and the limit and counters hold', { skip: why || false, timeout: 90000 }, async () => {
  const prog = await newProgram('tx-two');
  const { client, host, close } = await pages(prog);
  assert.equal(await client.getAttribute('#txField', 'placeholder'), 'Type or paste text here — it shows up on every open page at once');
  assert.ok(await client.isHidden('#txKeepRow'), 'only the host console has the keep switch');
  assert.ok(await host.isVisible('#txKeepRow'));

  await client.locator('#txField').pressSequentially('hello from the mac 😀');
  await fieldIs(host, 'hello from the mac 😀');
  await synced(client);
  assert.equal(await client.textContent('#txStatus'), '✓ Visible on all devices');
  assert.equal(await client.textContent('#txChars'), '20 characters');
  assert.match(await host.textContent('#txFrom'), /^from .+ · \d\d:\d\d$/);

  await host.locator('#txField').press('End');
  await host.locator('#txField').pressSequentially(' and the pc https://example.org/a_(b).');
  await fieldIs(client, 'hello from the mac 😀 and the pc https://example.org/a_(b).');
  assert.deepEqual(await client.$$eval('#txLinkList a', (as) => as.map((a) => [a.textContent, a.rel, a.target])), [
    ['https://example.org/a_(b)', 'noopener noreferrer', '_blank'],
  ]);
  assert.equal(await serverText(prog), 'hello from the mac 😀 and the pc https://example.org/a_(b).');

  // Over the limit: refused on the page, nothing goes out.
  let sets = 0;
  client.on('request', (r) => r.url().endsWith('/api/text/set') && sets++);
  await client.fill('#txField', '€'.repeat(100000));
  // The line is set by the send itself when it declines, so nothing can follow.
  await client.locator('#txStatus.bad', { hasText: 'The text is too large — 256 KB at most.' }).waitFor();
  assert.equal(sets, 0);
  await client.click('[data-setlang=ru]');
  assert.equal(await client.textContent('#txStatus'), 'Текст слишком большой — не больше 256 КБ. Передайте его файлом.');
  assert.match(await client.textContent('#txChars'), /^100\s000 символов$/);
  await close();
});

test('a lost race shows the other text and offers the lost one back', { skip: why || false, timeout: 90000 }, async () => {
  const prog = await newProgram('tx-race');
  const { client, host, close } = await pages(prog);
  await client.locator('#txField').pressSequentially('start');
  await fieldIs(host, 'start');
  await synced(client);

  // The client stops hearing about changes, so it writes on a stale revision.
  // Its loop is restarted (as on coming back to the tab) and its next wait is held.
  let held;
  const holding = new Promise((r) => (held = r));
  await client.route('**/api/text?wait=1*', () => held());
  await client.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await holding;
  await host.fill('#txField', 'the host wins');
  await host.locator('#txField').press('End');
  await waitFor(async () => (await serverText(prog)) === 'the host wins');

  const conflict = client.waitForResponse((r) => r.url().endsWith('/api/text/set') && r.status() === 409);
  // One input event, so no keystroke lands after the answer replaced the field.
  await client.fill('#txField', 'start and the client');
  await conflict;
  await fieldIs(client, 'the host wins');
  await client.locator('#txUnsent').waitFor();
  assert.equal(await client.textContent('#txUnsentBtn'), 'Restore your unsent text');
  assert.equal(await serverText(prog), 'the host wins', 'the losing write changed nothing');

  await client.unroute('**/api/text?wait=1*');
  await client.click('#txUnsentBtn');
  await fieldIs(host, 'start and the client');
  assert.ok(await client.isHidden('#txUnsent'));
  assert.equal(await client.textContent('#txUndoMsg'), 'Text replaced.');
  await client.click('#txUndoBtn');
  await fieldIs(host, 'the host wins');
  await close();
});

test('the pad survives a restart, offline edits included, and the host keeps it on disk', { skip: why || false, timeout: 90000 }, async () => {
  const prog = await newProgram('tx-restart');
  const { host, close } = await pages(prog, 'ru-RU');
  assert.equal(await host.textContent('#txMem'), 'Текст хранится в памяти программы и пропадёт, когда она закроется.');
  await host.click('#txKeep');
  await host.locator('#txMem', { hasText: 'на диске' }).waitFor();
  assert.equal(JSON.parse(readFileSync(join(prog.cfg, 'Talmora Transfer', 'config.json'), 'utf8')).keepText, true);
  await host.locator('#txField').pressSequentially('kept');
  await synced(host);

  await prog.stop();
  await host.locator('#txStatus.warn', { hasText: 'Нет связи — текст обновится, когда она вернётся' }).waitFor({ timeout: 30000 });
  await host.locator('#txField').pressSequentially(' + offline');
  await host.locator('#txStatus', { hasText: 'Нет связи — отправлю, как только она вернётся' }).waitFor();

  await prog.start(prog.pin);
  await waitFor(async () => (await serverText(prog)) === 'kept + offline', 30000);
  await synced(host);
  assert.ok(await host.isHidden('#txUnsent'), 'the kept text was the base of the edits: nothing to resolve');
  assert.ok(await host.isChecked('#txKeep'));
  await close();
});

test('history restore with undo, clearing it, and saving as .txt into the save folder', { skip: why || false, timeout: 90000 }, async () => {
  const prog = await newProgram('tx-hist');
  const { client, host, close } = await pages(prog);
  await client.fill('#txField', 'the first text, long enough to be remembered');
  await client.locator('#txField').press('End');
  await synced(client);
  await client.fill('#txField', 'something else entirely');
  await client.locator('#txField').press('End');
  await synced(client);
  await client.locator('#txHist').waitFor();
  assert.equal(await client.textContent('#txHistSum'), 'History (1)');
  await client.click('#txHistSum');
  await client.click('#txHistList button');
  await fieldIs(client, 'the first text, long enough to be remembered');
  await fieldIs(host, 'the first text, long enough to be remembered');
  assert.equal(await client.textContent('#txUndoMsg'), 'Text replaced.');

  await client.click('#txSave');
  const saved = client.locator('#txStatus', { hasText: 'Saved on the computer:' });
  await saved.waitFor();
  const files = readdirSync(prog.dir).filter((n) => n.endsWith('.txt'));
  assert.equal(files.length, 1);
  assert.match(files[0], /^Text \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.txt$/);
  assert.equal(readFileSync(join(prog.dir, files[0]), 'utf8'), 'the first text, long enough to be remembered');
  assert.ok((await saved.textContent()).includes(files[0]));

  await host.click('#txClear');
  await fieldIs(client, '');
  assert.equal(await host.textContent('#txUndoMsg'), 'Cleared.');
  await host.click('#txUndoBtn');
  await fieldIs(client, 'the first text, long enough to be remembered');

  await host.click('#txHistSum');
  await host.click('#txHistClear');
  await client.locator('#txHist').waitFor({ state: 'hidden' });
  await close();
});

test('copy and paste through the clipboard, paste undone; an open composition is not overwritten', { skip: why || false, timeout: 90000 }, async () => {
  const prog = await newProgram('tx-clip');
  const cctx = await browser.newContext({ locale: 'en-US', permissions: ['clipboard-read', 'clipboard-write'] });
  const client = await cctx.newPage();
  await login(client, prog);
  const hctx = await browser.newContext({ locale: 'en-US' });
  const host = await hctx.newPage();
  await host.goto(prog.host);
  await host.locator('#v-host #textCard').waitFor();

  await client.locator('#txField').pressSequentially('copy me');
  await synced(client);
  await client.click('#txCopy');
  await client.locator('#txStatus', { hasText: 'Copied' }).waitFor();
  assert.equal(await client.evaluate(() => navigator.clipboard.readText()), 'copy me');
  await client.evaluate(() => navigator.clipboard.writeText('pasted text'));
  await client.click('#txPaste');
  await fieldIs(host, 'pasted text');
  assert.equal(await client.textContent('#txUndoMsg'), 'Text replaced.');
  await client.click('#txUndoBtn');
  await fieldIs(host, 'copy me');

  // An input method composes on the client while the host writes.
  await client.focus('#txField');
  await client.locator('#txField').press('End');
  const cdp = await cctx.newCDPSession(client);
  await cdp.send('Input.imeSetComposition', { text: ' にほ', selectionStart: 3, selectionEnd: 3 });
  await host.fill('#txField', 'the host typed');
  await host.locator('#txField').press('End');
  await waitFor(async () => (await serverText(prog)) === 'the host typed');
  await client.locator('#txUnsent').waitFor();
  assert.equal(await client.inputValue('#txField'), 'copy me にほ', 'the composition stays in the field');
  await cdp.send('Input.insertText', { text: ' 日本' });
  // The end of the composition sends the field.
  await waitFor(async () => (await serverText(prog)) === 'copy me 日本');
  await fieldIs(host, 'copy me 日本');
  await Promise.all([cctx.close(), hctx.close()]);
});
