// QR codes drawn by the page decode, with an independent decoder (zbarimg), to what they carry.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { Program, launchBrowser, missing, tempDir, zbarMissing, decodeQr as decode } from './harness.mjs';
import { qrSvg, qrMatrix } from '../../src/qr.js';

const why = missing() || zbarMissing();
let browser;
let prog;
let dir;

before(async () => {
  if (why) return;
  prog = await new Program('qr').start();
  browser = await launchBrowser({ tours: false });
  dir = tempDir('qr');
});
after(async () => {
  if (browser) await browser.close();
  if (prog) await prog.cleanup();
});


test('the drawn matrix decodes to its text, short or long, ASCII or not', { skip: why || false, timeout: 60000 }, async () => {
  const page = await browser.newPage({ viewport: { width: 420, height: 420 } });
  const cases = [
    'http://192.168.1.20:8080/',
    'http://10.0.0.7:8099/',
    'http://[fe80::1]:8080/',
    'http://talmora-desktop.local:8080/?lang=ru&x=' + 'a'.repeat(150),
    'Пароль: чайка-42',
  ];
  for (const [i, text] of cases.entries()) {
    await page.setContent(`<body style="margin:0;background:#fff"><div style="width:400px">${qrSvg(text)}</div></body>`);
    const png = join(dir, `case${i}.png`);
    await page.locator('svg').screenshot({ path: png });
    assert.equal(decode(png), text);
  }
  // A square of modules, version 1 (21) at least.
  const m = qrMatrix('x');
  assert.ok(m.length >= 21 && m.every((row) => row.length === m.length));
  await page.close();
});

test('the guide on another device shows the page\'s own address as a QR code', { skip: why || false, timeout: 60000 }, async () => {
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await ctx.newPage();
  await page.goto(prog.client + '?tour=0&guide=mac2pc&step=1');
  const qr = page.locator('.mk-qr svg');
  await qr.waitFor();
  const png = join(dir, 'guide.png');
  await qr.screenshot({ path: png });
  assert.equal(decode(png), `http://127.0.0.2:${prog.port}/`);
  await ctx.close();
});
