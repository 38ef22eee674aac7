// The update button and dialog against a test release of the real program,
// with nginx as its update server: checking, the offer, "Later", the `update`
// parameter, the download with its bar, the install and the new release
// answering on the same port; and the red toast of a rejected signature.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, copyFileSync, writeFileSync, readFileSync, statSync, readdirSync, readlinkSync, existsSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { Program, launchBrowser, missing, freePort, tempDir, sleep } from './harness.mjs';

const E = process.env;
const why =
  missing() ||
  (!E.TALMORA_RELEASE_OLD || !existsSync(E.TALMORA_RELEASE_OLD) ? 'the test releases are not built' : '') ||
  (!E.TALMORA_NGINX || !existsSync(E.TALMORA_NGINX) ? 'nginx not found' : '');

const version = '99.0';
let browser;
let nginx;
let www;

// The manifest of the new release, signed by the openssl command line.
function manifest(keyPem) {
  const exe = join(www, 'update', 'Talmora-Transfer');
  const data = readFileSync(exe);
  const m = {
    product: 'Talmora Transfer',
    version,
    url: 'Talmora-Transfer',
    size: data.length,
    sha256: createHash('sha256').update(data).digest('hex'),
    date: '2026-12-19',
    notesRu: 'Проверка\nобновления',
    notesEn: 'Faster\nand safer',
  };
  const text = ['talmora-update-v1', m.product, m.version, m.url, String(m.size), m.sha256, m.date, m.notesRu, m.notesEn].join('\n');
  const msg = join(www, '..', 'signed.txt');
  writeFileSync(msg, text);
  m.sig = execFileSync('openssl', ['pkeyutl', '-sign', '-rawin', '-inkey', keyPem, '-in', msg]).toString('base64');
  return JSON.stringify(m);
}

async function startNginx(root, work) {
  const port = await freePort();
  const conf = join(work, 'nginx.conf');
  writeFileSync(
    conf,
    `daemon off; master_process off; worker_processes 1; pid ${work}/nginx.pid; error_log ${work}/error.log;
events { worker_connections 64; }
http { access_log off; client_body_temp_path ${work}/b; proxy_temp_path ${work}/p; fastcgi_temp_path ${work}/f;
  uwsgi_temp_path ${work}/u; scgi_temp_path ${work}/s; types { application/json json; }
  default_type application/octet-stream;
  server { listen 127.0.0.2:${port}; root ${root}; limit_rate 8m; } }
`,
  );
  const proc = spawn(E.TALMORA_NGINX, ['-p', work, '-e', join(work, 'error.log'), '-c', conf], { stdio: 'ignore' });
  for (let i = 0; i < 200; i++) {
    try {
      const r = await fetch(`http://127.0.0.2:${port}/update/talmora-transfer.json`);
      if (r.status) return { proc, base: `http://127.0.0.2:${port}` };
    } catch {
      await sleep(25);
    }
  }
  proc.kill('SIGKILL');
  throw new Error('nginx did not start');
}

// The pids running exactly this executable (a copy in the test's own folder).
function processesOf(path) {
  const out = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (readlinkSync(`/proc/${d}/exe`) === path) out.push(Number(d));
    } catch {
      /* gone or not ours to read */
    }
  }
  return out;
}

// A test release copied into its own folder, so the swap replaces that copy.
function releaseProgram(tag) {
  const prog = new Program(tag);
  mkdirSync(join(prog.root, 'app'));
  prog.program = join(prog.root, 'app', 'talmora-transfer');
  copyFileSync(E.TALMORA_RELEASE_OLD, prog.program);
  execFileSync('chmod', ['755', prog.program]);
  prog.extraArgs = ['-updateurl', nginx.base + '/update/talmora-transfer.json'];
  return prog;
}

before(async () => {
  if (why) return;
  const root = tempDir('update');
  www = join(root, 'www');
  mkdirSync(join(www, 'update'), { recursive: true });
  copyFileSync(E.TALMORA_RELEASE_NEW, join(www, 'update', 'Talmora-Transfer'));
  writeFileSync(join(www, 'update', 'talmora-transfer.json'), manifest(E.TALMORA_RELEASE_KEY));
  nginx = await startNginx(www, root);
  browser = await launchBrowser();
});
after(async () => {
  if (browser) await browser.close();
  if (nginx) nginx.proc.kill('SIGTERM');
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
    for (const pid of processesOf(exe)) process.kill(pid, 'SIGTERM');
    for (let i = 0; i < 100 && processesOf(exe).length; i++) await sleep(50);
    for (const pid of processesOf(exe)) process.kill(pid, 'SIGKILL');
    await prog.cleanup();
  }
});

test('a manifest with a foreign signature gives the red toast and nothing changes', { skip: why || false, timeout: 60000 }, async () => {
  const other = join(tempDir('upd-key'), 'other.pem');
  execFileSync('openssl', ['genpkey', '-algorithm', 'ed25519', '-out', other]);
  const good = readFileSync(join(www, 'update', 'talmora-transfer.json'));
  writeFileSync(join(www, 'update', 'talmora-transfer.json'), manifest(other));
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
