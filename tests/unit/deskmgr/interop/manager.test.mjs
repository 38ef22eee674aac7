// The desk manager on its own listener, driven by the independent initiator
// written on node:crypto: the bytes it speaks are the protocol's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
import net from 'node:net';
import { Reader, dial, handshake, seal, readFrame, readNonPing } from '../../desk/interop/initiator.mjs';

const BIN = process.env.DESKMGR_HOST;
const PIN = '4821';
const DEADLINE_MS = 3000;

let proc;
let port;
const lines = [];
let waiters = [];

function onLine(l) {
  lines.push(l);
  for (const w of waiters) w();
}

function waitLine(pred, from, ms = 20000) {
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

// Sends one command and resolves with the answer line that starts with want.
async function command(cmd, want) {
  const from = lines.length;
  proc.stdin.write(cmd + '\n');
  const i = await waitLine((l) => l.startsWith(want), from);
  return lines[i].slice(want.length);
}

async function status() { return JSON.parse(await command('status', 'status ')); }

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

before(async () => {
  assert.ok(BIN, 'DESKMGR_HOST names the manager host');
  port = await freePort();
  proc = spawn(BIN, ['--port', String(port), '--pin', PIN, '--deadline-ms', String(DEADLINE_MS)],
    { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  proc.stdout.on('data', (d) => {
    out += d;
    let i;
    while ((i = out.indexOf('\n')) >= 0) { onLine(out.slice(0, i)); out = out.slice(i + 1); }
  });
  proc.stderr.on('data', () => {});
  await waitLine((l) => l === 'console   Raz udiz is on — waiting for a Mac to connect.', 0);
});

after(() => { if (proc && proc.exitCode === null) proc.kill('SIGTERM'); });

// The initiator's side up to the running link.
async function connectMac(name) {
  const sock = await dial(port);
  const reader = new Reader(sock);
  const k = await handshake(sock, reader, PIN);
  assert.ok(k.tagOk, 'the manager proves the same PIN');
  const hello = await readFrame(k, reader);
  sock.write(seal(k, Buffer.from(JSON.stringify({ name, x: 0, y: 0, w: 1440, h: 900 }))));
  const cfg = await readNonPing(k, reader);
  return { sock, reader, k, hello: hello.toString(), cfg: cfg.toString('hex') };
}

test('handshake, both hellos, MsgConfig and the status of a connected Mac; a second Mac is refused', async () => {
  const from = lines.length;
  const mac = await connectMac('node-mac');
  assert.equal(mac.hello, '{"name":"pc-test","x":0,"y":0,"w":2560,"h":1440,"httpPort":8080}');
  assert.equal(mac.cfg, '0b0103', 'layout right of the Mac, Command as Control and the clipboard on');
  await waitLine((l) => l === 'console   Raz udiz: node-mac connected.', from);
  const s = await status();
  assert.equal(s.connected, true);
  assert.equal(s.peer, 'node-mac');
  assert.equal(s.running, true);

  const second = await dial(port);
  const r2 = new Reader(second);
  await r2.closed();
  assert.equal(r2.buf.length, 0, 'refused before any answer');

  // The first link still answers.
  mac.sock.write(seal(mac.k, Buffer.from('0900000000deadbeef', 'hex')));
  assert.equal((await readNonPing(mac.k, mac.reader)).toString('hex'), '0a00000000deadbeef');
  mac.sock.destroy();
  await waitLine((l) => l === 'console   Raz udiz: node-mac disconnected.', from);
  const after = await status();
  assert.equal(after.connected, false);
  assert.equal(after.peer, 'node-mac');
});

test('a silent connection is dropped at the hello deadline while a Mac still gets in', async () => {
  const from = lines.length;
  const silent = await dial(port);
  const rs = new Reader(silent);
  const mac = await connectMac('mac-two');
  assert.equal(mac.cfg, '0b0103');
  await rs.closed(DEADLINE_MS + 10000);
  await waitLine((l) => l === 'console   Raz udiz: connection rejected (PIN?): i/o timeout', from);
  mac.sock.destroy();
  await waitLine((l) => l === 'console   Raz udiz: mac-two disconnected.', from);
});

test('discovery answers with the name and the link port', async () => {
  let disc = 0;
  while (!disc) disc = Number((await command('ports', 'ports ')).split(' ')[1]);
  const sock = dgram.createSocket('udp4');
  const reply = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no answer')), 10000);
    sock.on('message', (m) => { clearTimeout(timer); resolve(m.toString()); });
    sock.send(Buffer.from('TALMORA-ONEDESK-DISCOVER?v1'), disc, '127.0.0.1');
  });
  sock.close();
  assert.deepEqual(JSON.parse(reply), { m: 'TALMORA-ONEDESK-HERE', name: 'pc-test', port });
});

test('switching off ends the link; switching on again opens the listener anew', async () => {
  const from = lines.length;
  const mac = await connectMac('node-mac');
  await waitLine((l) => l === 'console   Raz udiz: node-mac connected.', from);
  await command('config {"enabled":false}', 'ok');
  await mac.reader.closed();
  assert.equal((await status()).running, false);
  await waitLine((l) => l === 'saved enabled=0 port=' + port, from);
  await assert.rejects(dial(port));

  await command('config {"enabled":true,"clipboard":false}', 'ok');
  const again = await connectMac('node-mac');
  assert.equal(again.cfg, '0b0101', 'the clipboard bit is clear');
  again.sock.destroy();
});
