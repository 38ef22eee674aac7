// The update button and dialog against a test release of the real program,
// with nginx as its update server: checking, the offer, "Later", the `update`
// parameter, the download with its bar, the install and the new release
// answering on the same port; and the red toast of a rejected signature.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, missing, tempDir, sleep } from './harness.mjs';
import { version, releasesMissing, manifest, updateServer, endRelease } from './release.mjs';

const E = process.env;
const why = missing() || releasesMissing();

let browser;
let server;
let www;
const releaseProgram = (tag) => server.releaseProgram(tag);

before(async () => {
  if (why) return;
  server = await updateServer();
  www = server.www;
  browser = await launchBrowser();
});
after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

test('the dialog offers the new release, "Later" keeps the button, Update installs and the new release answers', { skip: why || false, timeout: 120000 }, async () => {
  const prog = releaseProgram('upd-cycle');
  await prog.start();
  const exe = prog.program;
  try {
    const page = await (await browser.newContext({ locale: 'en-US' })).newPage();
    await page.goto(prog.host);
    await page.locator('#v-host').waitFor({ state: 'visible' });
    await page.locator('#updBtn', { hasText: 'Check for updates' }).waitFor();

    await page.click('#updBtn');
    await page.locator('#modal').waitFor({ state: 'visible' });
    assert.equal(await page.textContent('#mTitle'), 'Talmora Transfer 99.0 is available');
    assert.equal(await page.locator('#updNotes').innerText(), 'Faster\nand safer');
    assert.match(await page.textContent('#updStatus'), /^Size .+\.$/);
    assert.equal(await page.locator('#updTrack').isHidden(), true);
    await page.click('#mFoot button:has-text("Later")');
    assert.equal(await page.locator('#modal').isHidden(), true);
    assert.equal(await page.textContent('#updBtn'), 'Update');

    // A page opened with ?update runs the button by itself.
    const page2 = await (await browser.newContext({ locale: 'ru-RU' })).newPage();
    await page2.goto(prog.host + '?update=1');
    await page2.locator('#modal').waitFor({ state: 'visible' });
    assert.equal(await page2.textContent('#mTitle'), 'Доступна Talmora Transfer 99.0');
    assert.equal(await page2.locator('#updNotes').innerText(), 'Проверка\nобновления');
    await page2.close();

    await page.click('#updBtn');
    await page.locator('#modal').waitFor({ state: 'visible' });
    await page.click('#mFoot button.primary');
    await page.locator('#updStatus', { hasText: 'Installing and restarting…' }).waitFor({ timeout: 60000 });
    assert.equal(await page.locator('#updTrack').isVisible(), true);

    // The old process ends; the new release takes over the port.
    await new Promise((r) => (prog.proc.exitCode !== null ? r() : prog.proc.once('exit', r)));
    assert.equal(prog.proc.exitCode, 0);
    let hello = {};
    for (let i = 0; i < 300 && hello.v !== version; i++) {
      try {
        hello = await (await fetch(prog.client + 'api/hello')).json();
      } catch {
        await sleep(100);
      }
    }
    assert.equal(hello.v, version);
    assert.deepEqual(readFileSync(exe), readFileSync(E.TALMORA_RELEASE_NEW));
  } finally {
    await endRelease(prog);
  }
});

test('a manifest with a foreign signature gives the red toast and nothing changes', { skip: why || false, timeout: 60000 }, async () => {
  const other = join(tempDir('upd-key'), 'other.pem');
  execFileSync('openssl', ['genpkey', '-algorithm', 'ed25519', '-out', other]);
  const good = readFileSync(join(www, 'update', 'talmora-transfer.json'));
  writeFileSync(join(www, 'update', 'talmora-transfer.json'), manifest(www, other));
  const prog = releaseProgram('upd-sig');
  await prog.start();
  try {
    const page = await (await browser.newContext({ locale: 'en-US' })).newPage();
    await page.goto(prog.host);
    await page.locator('#updBtn', { hasText: 'Check for updates' }).waitFor();
    await page.click('#updBtn');
    await page.locator('#toast.bad', { hasText: 'Update signature is invalid — file rejected' }).waitFor();
    assert.equal(await page.locator('#modal').isHidden(), true);
    assert.equal(await page.textContent('#updBtn'), 'Check for updates');
    assert.deepEqual(readFileSync(prog.program), readFileSync(E.TALMORA_RELEASE_OLD));
  } finally {
    writeFileSync(join(www, 'update', 'talmora-transfer.json'), good);
    await prog.cleanup();
  }
});

test('the 60 s poll offers a newly found version once per page', { skip: why || false, timeout: 60000 }, async () => {
  const prog = releaseProgram('upd-poll');
  await prog.start();
  try {
    const page = await (await browser.newContext({ locale: 'en-US' })).newPage();
    await page.clock.install();
    await page.goto(prog.host);
    await page.locator('#updBtn', { hasText: 'Check for updates' }).waitFor();
    assert.equal(await page.locator('#modal').isHidden(), true);

    // The program learns of the release on its own (as its schedule would).
    const r = await fetch(prog.host + 'api/update/check', { method: 'POST', headers: { 'X-Requested-With': 'xtransfer' } });
    assert.equal(r.status, 200);

    const poll = () => page.waitForResponse((res) => new URL(res.url()).pathname === '/api/update');
    let answered = poll();
    await page.clock.runFor(60000);
    await answered;
    await page.locator('#modal').waitFor({ state: 'visible' });
    assert.equal(await page.textContent('#mTitle'), 'Talmora Transfer 99.0 is available');
    await page.click('#mFoot button:has-text("Later")');

    answered = poll();
    await page.clock.runFor(60000);
    await answered;
    assert.equal(await page.textContent('#updBtn'), 'Update');
    assert.equal(await page.locator('#modal').isHidden(), true);
  } finally {
    await prog.cleanup();
  }
});
