// The host console's Raz udiz card against the real program under a private
// X server, with the independent Node initiator playing the Mac app.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { Program, launchBrowser, missing } from './harness.mjs';
import { Reader, dial, handshake, seal, readFrame, readNonPing } from '../../../tests/unit/desk/interop/initiator.mjs';

const PIN = '246810';
const why = missing();
let browser;
let prog;
let xvfb;
let deskPort;

function freeDeskPort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '0.0.0.0', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

async function startXvfb() {
  xvfb = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-noreset', '-screen', '0', '1920x1080x24'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  return new Promise((resolve, reject) => {
    let got = '';
    const timer = setTimeout(() => reject(new Error('Xvfb gave no display')), 20000);
    xvfb.stdio[3].on('data', (d) => {
      got += d;
      if (got.includes('\n')) { clearTimeout(timer); resolve(':' + got.trim()); }
    });
    xvfb.on('exit', (c) => reject(new Error(`Xvfb exited ${c}`)));
  });
}

function writeDeskSettings(p, enabled) {
  mkdirSync(join(p.cfg, 'Talmora Transfer'), { recursive: true });
  writeFileSync(join(p.cfg, 'Talmora Transfer', 'config.json'), JSON.stringify({ pin: PIN, lang: 'en', onedesk: {
    enabled, layout: 'left', cmdIsCtrl: true, homeKey: 'Ctrl+Alt+Home', lockKey: 'Ctrl+Alt+L', port: deskPort } }));
}

before(async () => {
  if (why) return;
  deskPort = await freeDeskPort();
  prog = new Program('desk');
  prog.env.DISPLAY = await startXvfb();
  writeDeskSettings(prog, true);
  await prog.start(PIN);
  browser = await launchBrowser();
});
after(async () => {
  if (browser) await browser.close();
  if (prog) await prog.cleanup();
  if (xvfb && xvfb.exitCode === null) xvfb.kill('SIGTERM');
});

async function connectMac(name) {
  const sock = await dial(deskPort);
  const reader = new Reader(sock);
  const k = await handshake(sock, reader, PIN);
  await readFrame(k, reader);
  sock.write(seal(k, Buffer.from(JSON.stringify({ name, x: 0, y: 0, w: 1440, h: 900 }))));
  await readNonPing(k, reader);
  return { sock, reader };
}

// One poll is 2 s; a change must show by the next one.
const withinPoll = { timeout: 4000 };

test('the card follows the status and sends one change at a time', { skip: why || false, timeout: 90000 }, async () => {
  const page = await (await browser.newContext({ locale: 'en-US' })).newPage();
  await page.goto(prog.host);
  const state = page.locator('#odState');
  await state.filter({ hasText: 'Waiting for a Mac to connect…' }).waitFor();
  assert.equal(await page.isChecked('#odEnable'), true);
  assert.equal(await page.textContent('#odEnableLbl'), 'On');
  assert.equal(await page.getAttribute('[data-layout=left]', 'aria-pressed'), 'true');
  assert.equal(await page.textContent('#odNet'),
    `TCP port ${deskPort}; the Mac finds this computer on the network by itself (UDP 8078) or by typing the address.`);
  assert.equal(await page.textContent('#odHk'),
    'Hotkeys: Ctrl+Alt+Home — cursor back to this PC · Ctrl+Alt+L — keep the cursor on this screen');
  assert.equal(await page.isVisible('#odAdmin'), false, 'nothing to elevate to on X11');
  assert.equal(await page.isVisible('#odWinOnly'), false);

  const mac = await connectMac('node-mac');
  await state.filter({ hasText: 'Connected: node-mac' }).waitFor(withinPoll);
  assert.match(await state.getAttribute('class'), /live/);

  // A second change asked for while one is pending is dropped.
  const posts = [];
  page.on('request', (r) => r.url().endsWith('/api/host/desk/config') && posts.push(r.postData()));
  await page.evaluate(() => { document.querySelector('[data-layout=above]').click(); document.querySelector('[data-layout=below]').click(); });
  await page.locator('[data-layout=above][aria-pressed=true]').waitFor();
  assert.deepEqual(posts, ['{"layout":"above"}']);

  await page.uncheck('#odClip');
  await page.locator('#odStage2', { hasText: 'off' }).waitFor();

  // The first handshake version: on by default, its risk told, and off
  // refuses the first-version initiator while the link it let in stays.
  assert.equal(await page.isChecked('#odV1'), true);
  assert.equal(await page.textContent('#odV1Note'), 'On: a Mac app that knows only the first version can connect, but ' +
    'anyone who records one connection attempt can then search for the PIN offline.');
  await page.uncheck('#odV1');
  await page.locator('#odV1Note', { hasText: 'Off: only Mac apps with the second handshake version connect' }).waitFor();
  {
    const sock = await dial(deskPort);
    const reader = new Reader(sock);
    await assert.rejects(handshake(sock, reader, PIN));
    sock.destroy();
  }
  await page.click('[data-setlang=ru]');
  assert.match(await page.textContent('#odV1Note'), /^Выключено: /);
  await page.click('[data-setlang=en]');
  await page.check('#odV1');
  await page.locator('#odV1Note', { hasText: 'On: ' }).waitFor();
  await page.click('#odLock');
  await page.locator('#odLock', { hasText: 'Release' }).waitFor();
  assert.equal(await page.isVisible('#odLockedNote'), true);
  await page.click('#odLock');
  await page.locator('#odLock', { hasText: 'Keep on this screen' }).waitFor();

  await page.uncheck('#odEnable');
  await state.filter({ hasText: 'Raz udiz is off' }).waitFor();
  await mac.reader.closed();
  assert.equal(await page.isVisible('#odHome'), false);
  await page.click('[data-setlang=ru]');
  assert.equal(await state.textContent(), '«Один стол» выключен');
  assert.equal(await page.textContent('[data-layout=above] span'), 'Сверху');
  await page.click('[data-setlang=en]');

  // Switched on again from the card: the Mac gets in again.
  await page.check('#odEnable');
  await state.filter({ hasText: 'Waiting for a Mac to connect…' }).waitFor();
  const again = await connectMac('mac-two');
  await state.filter({ hasText: 'Connected: mac-two' }).waitFor(withinPoll);
  again.sock.destroy();
  await state.filter({ hasText: 'Waiting for a Mac to connect…' }).waitFor(withinPoll);
});

test('without a display the card says Raz udiz needs an X11 session', { skip: why || false, timeout: 60000 }, async () => {
  const bare = new Program('desk-nodisplay');
  writeDeskSettings(bare, false);
  try {
    await bare.start(PIN);
    const page = await (await browser.newContext({ locale: 'en-US' })).newPage();
    await page.goto(bare.host);
    await page.locator('#odWinOnly').waitFor();
    assert.equal(await page.textContent('#odWinOnly'),
      'Raz udiz needs an X11 desktop session on this PC: no display could be opened.');
    assert.equal(await page.isVisible('#odBody'), false);
    assert.equal(await page.isVisible('#odSwitchWrap'), false);
  } finally {
    await bare.cleanup();
  }
});
