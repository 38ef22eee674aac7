// The real program with the shared desk switched on in a throw-away HOME,
// driven by the independent initiator written on node:crypto as the Mac app,
// and by the host console's desk routes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import dgram from 'node:dgram';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { Reader, dial, handshake, seal, readFrame, readNonPing } from '../unit/desk/interop/initiator.mjs';

const BIN = process.env.TALMORA_PROGRAM;
const PIN = '482193';

let root;
let xvfb;
let display;
let proc;
let httpPort;
let deskPort;
let lines = [];
let waiters = [];

function waitLine(pred, from = 0, ms = 20000) {
  return new Promise((resolve, reject) => {
    const check = () => {
      for (let i = from; i < lines.length; i++) if (pred(lines[i])) { done(); resolve(i); return true; }
      return false;
    };
    const timer = setTimeout(() => { done(); reject(new Error(`no matching line after ${from}: ${JSON.stringify(lines.slice(from))}`)); }, ms);
    const done = () => { clearTimeout(timer); waiters = waiters.filter((w) => w !== waiter); };
    const waiter = () => { check(); };
    if (!check()) waiters.push(waiter);
  });
}

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '0.0.0.0', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

function configFile() { return path.join(root, 'config', 'Talmora Transfer', 'config.json'); }

async function startProgram() {
  lines = [];
  httpPort = await freePort();
  proc = spawn(BIN, ['-nobrowser', '-dir', path.join(root, 'save'), '-port', String(httpPort)], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, HOME: path.join(root, 'home'), XDG_CONFIG_HOME: path.join(root, 'config'), LANG: 'C.UTF-8',
      LC_ALL: '', LC_MESSAGES: '', DISPLAY: display, PATH: `${path.join(root, 'bin')}:${process.env.PATH}` },
  });
  let out = '';
  proc.stdout.on('data', (d) => {
    out += d;
    let i;
    while ((i = out.indexOf('\n')) >= 0) {
      lines.push(out.slice(0, i));
      out = out.slice(i + 1);
      for (const w of waiters) w();
    }
  });
  proc.stderr.on('data', () => {});
  await waitLine((l) => l.includes('Raz udiz is on — waiting for a Mac to connect.'));
}

function stopProgram() {
  return new Promise((resolve) => {
    if (!proc || proc.exitCode !== null) { resolve(); return; }
    proc.on('exit', () => resolve());
    proc.kill('SIGTERM');
  });
}

// A host console request: from this computer with a loopback Host name.
function hostRequest(method, target, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: httpPort, method, path: target,
      headers: { Host: `localhost:${httpPort}`, 'X-Requested-With': 'xtransfer', 'Content-Type': 'application/json' } },
    (res) => {
      let data = '';
      res.on('data', (d) => { data += d; });
      res.on('end', () => resolve({ status: res.statusCode, body: data }));
    });
    req.on('error', reject);
    req.end(body ?? '');
  });
}

async function deskStatus() { return JSON.parse((await hostRequest('GET', '/api/host/desk')).body); }

async function connectMac(name) {
  const sock = await dial(deskPort);
  const reader = new Reader(sock);
  const k = await handshake(sock, reader, PIN);
  assert.ok(k.tagOk, 'the program proves the same PIN');
  const hello = JSON.parse((await readFrame(k, reader)).toString());
  sock.write(seal(k, Buffer.from(JSON.stringify({ name, x: 0, y: 0, w: 1440, h: 900 }))));
  const cfg = (await readNonPing(k, reader)).toString('hex');
  return { sock, reader, k, hello, cfg };
}

// A private X server: the shared desk is available only with a display.
async function startXvfb() {
  xvfb = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-noreset', '-screen', '0', '1920x1080x24'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  display = await new Promise((resolve, reject) => {
    let got = '';
    const timer = setTimeout(() => reject(new Error('Xvfb gave no display')), 20000);
    xvfb.stdio[3].on('data', (d) => {
      got += d;
      if (got.includes('\n')) { clearTimeout(timer); resolve(':' + got.trim()); }
    });
    xvfb.on('exit', (c) => reject(new Error(`Xvfb exited ${c}`)));
  });
}

before(async () => {
  assert.ok(BIN, 'TALMORA_PROGRAM names the program');
  await startXvfb();
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'talmora-desk-'));
  for (const d of ['home', 'save', 'bin', 'config/Talmora Transfer']) fs.mkdirSync(path.join(root, d), { recursive: true });
  // No real browser: a stub xdg-open that does nothing.
  fs.writeFileSync(path.join(root, 'bin', 'xdg-open'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  deskPort = await freePort();
  fs.writeFileSync(configFile(), JSON.stringify({ pin: PIN, lang: 'en', onedesk: {
    enabled: true, layout: 'left', cmdIsCtrl: true, homeKey: 'Ctrl+Alt+Home', lockKey: 'Ctrl+Alt+L', port: deskPort } }));
  await startProgram();
});

after(async () => {
  await stopProgram();
  if (xvfb && xvfb.exitCode === null) xvfb.kill('SIGTERM');
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

test('a Mac connects: handshake, both hellos with the web port, MsgConfig, the status; a second Mac is refused', async () => {
  const from = lines.length;
  const mac = await connectMac('node-mac');
  assert.equal(mac.hello.name, os.hostname());
  assert.equal(mac.hello.httpPort, httpPort);
  assert.equal(mac.cfg, '0b0103');
  await waitLine((l) => l === '  Raz udiz: node-mac connected.', from);
  const s = await deskStatus();
  assert.equal(s.connected, true);
  assert.equal(s.peer, 'node-mac');
  assert.equal(s.platform, 'linux');
  assert.equal(s.port, deskPort);

  const second = await dial(deskPort);
  const r2 = new Reader(second);
  await r2.closed();
  assert.equal(r2.buf.length, 0, 'refused before any answer');

  mac.sock.destroy();
  await waitLine((l) => l === '  Raz udiz: node-mac disconnected.', from);
  assert.equal((await deskStatus()).connected, false);
});

test('discovery answers with the program\'s name and desk port', async (t) => {
  if (lines.some((l) => l.includes('Raz udiz: discovery unavailable'))) {
    t.skip('UDP 8078 is taken on this machine');
    return;
  }
  const sock = dgram.createSocket('udp4');
  const reply = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no answer')), 10000);
    sock.on('message', (m) => { clearTimeout(timer); resolve(m.toString()); });
    sock.send(Buffer.from('TALMORA-ONEDESK-DISCOVER?v1'), 8078, '127.0.0.1');
  });
  sock.close();
  assert.deepEqual(JSON.parse(reply), { m: 'TALMORA-ONEDESK-HERE', name: os.hostname(), port: deskPort });
});

function xdotool(...args) {
  return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display } }).toString();
}

// The next frame of one of the given types, skipping pings and the rest.
async function nextOfType(mac, types) {
  for (;;) {
    const f = await readNonPing(mac.k, mac.reader);
    if (types.includes(f[0])) return f;
  }
}

// A focused window over the whole screen that prints the key events it
// receives (xev shows nothing before its first event, so xdotool finds it).
async function startKeyWindow() {
  const child = spawn('xev', ['-geometry', '1920x1080+0+0', '-event', 'keyboard'],
    { stdio: ['ignore', 'pipe', 'ignore'], env: { ...process.env, DISPLAY: display } });
  const w = { child, out: '' };
  child.stdout.on('data', (d) => { w.out += d; });
  const id = xdotool('search', '--sync', '--onlyvisible', '--name', '^Event Tester$').trim().split('\n')[0];
  xdotool('windowfocus', '--sync', id);
  return w;
}

// The key symbols of the presses (or releases) the window received, in order.
function keysSeen(w, kind) {
  const re = new RegExp(`${kind} event[^]*?keysym 0x[0-9a-f]+, (\\w+)\\)`, 'g');
  return [...w.out.matchAll(re)].map((m) => m[1]);
}

async function pointerAt(pred) {
  let at = '';
  for (let i = 0; i < 100; i++) {
    at = xdotool('getmouselocation');
    const m = /x:(-?\d+) y:(-?\d+)/.exec(at);
    if (m && pred(Number(m[1]), Number(m[2]))) return true;
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.fail(`the pointer stayed at ${at}`);
}

async function pushOverTheLeftEdge(mac, y) {
  xdotool('mousemove', '600', String(y));
  xdotool('mousemove', '0', String(y));
  const enter = await nextOfType(mac, [6]);
  assert.equal(enter.length, 9);
  return { x: enter.readInt32BE(1), y: enter.readInt32BE(5) };
}

async function homeHotkey(mac) {
  xdotool('key', '--delay', '0', 'ctrl+alt+Home');
  assert.equal((await nextOfType(mac, [7, 8])).toString('hex'), '08', 'everything is released first');
  assert.equal((await nextOfType(mac, [7])).toString('hex'), '07');
}

test('the real desktop: a push over the edge crosses, the home hotkey comes back, the Mac moves the cursor and types', async () => {
  const from = lines.length;
  let win;
  let mac;
  try {
    mac = await connectMac('node-mac');
    assert.deepEqual(mac.hello, { ...mac.hello, x: 0, y: 0, w: 1920, h: 1080 }, 'the hello carries the X screen');
    await waitLine((l) => l === '  Raz udiz: node-mac connected.', from);
    // The Mac stands to the left: the cursor enters at its right edge, at the same height.
    assert.deepEqual(await pushOverTheLeftEdge(mac, 400), { x: 1437, y: 333 });
    let s = await deskStatus();
    for (let i = 0; i < 50 && !s.controlling; i++) s = await deskStatus();
    assert.equal(s.controlling, true);
    await homeHotkey(mac);
    await pointerAt((x, y) => x === 2 && y === 400);

    // The Mac drives: its cursor enters this screen where it says, and its
    // keys reach the focused window, Command arriving as Control. The window
    // comes only now: the hotkey's releases after the hand-back were its.
    win = await startKeyWindow();
    const send = (hex) => mac.sock.write(seal(mac.k, Buffer.from(hex, 'hex')));
    send('06000000640000012c');  // enter at (100, 300)
    await pointerAt((x, y) => x === 100 && y === 300);
    for (const h of ['0500e301', '05000401', '05000400', '0500e300']) send(h);
    for (let i = 0; i < 250 && keysSeen(win, 'KeyRelease').length < 2; i++) await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(keysSeen(win, 'KeyPress'), ['Control_L', 'a']);
    assert.deepEqual(keysSeen(win, 'KeyRelease'), ['a', 'Control_L']);

    // The Mac leaves this PC's cursor in the crossing zone and hands back: its
    // own motion must not send control back. The next crossing is the push
    // below, at its height, not one at the Mac's.
    send('01ffffff9d00000000');  // move (-99, 0): x = 1
    send('07');
    await pointerAt((x) => x === 1);
    assert.deepEqual(await pushOverTheLeftEdge(mac, 500), { x: 1437, y: 416 });
    await homeHotkey(mac);
    await pointerAt((x, y) => x === 2 && y === 500);
  } finally {
    win?.child.kill('SIGTERM');
    mac?.sock.destroy();
  }
  await waitLine((l) => l === '  Raz udiz: node-mac disconnected.', from);
});

test('settings through the routes: off ends the link, on listens anew, and the file keeps them across a restart', async () => {
  const from = lines.length;
  const mac = await connectMac('node-mac');
  await waitLine((l) => l === '  Raz udiz: node-mac connected.', from);
  const off = await hostRequest('POST', '/api/host/desk/config', '{"enabled":false,"layout":"above"}');
  assert.equal(off.status, 200);
  assert.equal(JSON.parse(off.body).running, false);
  await mac.reader.closed();
  await assert.rejects(dial(deskPort));

  const on = await hostRequest('POST', '/api/host/desk/config', '{"enabled":true}');
  assert.equal(JSON.parse(on.body).running, true);
  const again = await connectMac('node-mac');
  assert.equal(again.cfg, '0b0303', 'the Mac stands above: this PC is below it');
  again.sock.destroy();

  const saved = JSON.parse(fs.readFileSync(configFile(), 'utf8'));
  assert.equal(saved.onedesk.layout, 'above');
  assert.equal(saved.onedesk.enabled, true);

  await stopProgram();
  await startProgram();
  const s = await deskStatus();
  assert.equal(s.layout, 'above');
  assert.equal(s.running, true);
});

// A request as the Mac app makes it: from 127.0.0.2, with its login cookie.
function macRequest(method, target, { body, cookie } = {}) {
  return new Promise((resolve, reject) => {
    const headers = { Host: `127.0.0.2:${httpPort}`, 'X-Requested-With': 'xtransfer' };
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    if (cookie) headers.Cookie = cookie;
    const req = http.request({ host: '127.0.0.2', localAddress: '127.0.0.2', port: httpPort, method, path: target, headers },
      (res) => {
        const parts = [];
        res.on('data', (d) => parts.push(d));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(parts) }));
      });
    req.on('error', reject);
    req.end(body ?? '');
  });
}

test('a share is offered over the link, and each offered reference downloads through /out/r/', async () => {
  const from = lines.length;
  const photos = path.join(root, 'share', 'Photos');
  fs.mkdirSync(photos, { recursive: true });
  const files = { 'a b.txt': Buffer.from('first file\n'), 'b.bin': Buffer.from([0, 1, 2, 250, 251, 252, 7]) };
  for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(photos, name), bytes);
  const mac = await connectMac('node-mac');
  try {
    await waitLine((l) => l === '  Raz udiz: node-mac connected.', from);
    const shared = await hostRequest('POST', '/api/host/share', JSON.stringify({ paths: [photos] }));
    assert.equal(shared.status, 200);
    assert.equal(JSON.parse(shared.body).added, 2);

    const frame = await nextOfType(mac, [24]);
    const offer = JSON.parse(frame.subarray(1).toString());
    assert.equal(offer.to, 'mac');
    assert.deepEqual(offer.files.map((f) => f.name).sort(), ['Photos/a b.txt', 'Photos/b.bin']);
    assert.equal(offer.refs.length, offer.files.length);
    for (const ref of offer.refs) assert.match(ref, /^[0-9a-f]{24}$/);

    const login = await macRequest('POST', '/api/login', { body: JSON.stringify({ pin: PIN }) });
    assert.equal(login.status, 200);
    const cookie = [].concat(login.headers['set-cookie'] ?? []).map((c) => c.split(';')[0]).join('; ');
    for (const [i, ref] of offer.refs.entries()) {
      const name = offer.files[i].name.split('/').pop();
      const got = await macRequest('GET', `/out/r/${ref}/${encodeURIComponent(name)}`, { cookie });
      assert.equal(got.status, 200, `${name} through /out/r/${ref}/`);
      assert.deepEqual(got.body, files[name]);
      assert.equal(offer.files[i].size, files[name].length);
    }
  } finally {
    mac.sock.destroy();
  }
  await waitLine((l) => l === '  Raz udiz: node-mac disconnected.', from);
});
