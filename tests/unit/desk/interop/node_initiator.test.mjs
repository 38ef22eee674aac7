// An independent initiator built on node:crypto only, run against the
// recording responder of talmora-desk-peer. It proves the bytes on the wire
// are the protocol's, not merely self-consistent.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import { Reader, dial as dialAt, handshake, seal, readFrame, readNonPing } from './initiator.mjs';

const BIN = process.argv[2] ?? process.env.DESK_PEER;
const PIN = '4821';

let proc;
let port;
const lines = [];
let lineWaiters = [];

function onLine(l) {
  lines.push(l);
  for (const w of lineWaiters) w();
}

// Resolves with the next output line after index `from` that matches.
function waitLine(pred, from, ms = 10000) {
  return new Promise((resolve, reject) => {
    const check = () => {
      for (let i = from; i < lines.length; i++) if (pred(lines[i])) { done(); resolve(i); return true; }
      return false;
    };
    const timer = setTimeout(() => { done(); reject(new Error(`no matching line after ${from}: ${JSON.stringify(lines.slice(from))}`)); }, ms);
    const done = () => { clearTimeout(timer); lineWaiters = lineWaiters.filter((w) => w !== waiter); };
    const waiter = () => { check(); };
    if (!check()) lineWaiters.push(waiter);
  });
}

// The deadline from accept to the initiator's hello is short so the silent
// peer test stays quick, yet long enough for two handshakes on a loaded
// 2-core machine (each side runs 200,000 PBKDF2 rounds).
before(async () => {
  assert.ok(BIN, 'path of talmora-desk-peer expected as the first argument');
  proc = spawn(BIN, ['serve', '--pin', PIN, '--port', '0', '--name', 'pc-test',
    '--x', '-1920', '--y', '0', '--w', '3840', '--h', '1080', '--deadline-ms', '5000'],
  { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  proc.stdout.on('data', (d) => {
    out += d;
    let i;
    while ((i = out.indexOf('\n')) >= 0) { onLine(out.slice(0, i)); out = out.slice(i + 1); }
  });
  port = await new Promise((resolve, reject) => {
    let err = '';
    proc.stderr.on('data', (d) => {
      err += d;
      const m = /listening on 127\.0\.0\.1:(\d+)/.exec(err);
      if (m) resolve(Number(m[1]));
    });
    proc.on('exit', (c) => reject(new Error(`serve exited ${c}: ${err}`)));
  });
});

after(() => { if (proc && proc.exitCode === null) proc.kill('SIGTERM'); });

// Every connection the responder took ends with its own "closed" line; the
// responder links one client at a time, so a test that links waits until
// those of the tests before it have all ended.
let dialed = 0;
const dial = () => {
  dialed++;
  return dialAt(port);
};
function allClosed() {
  const want = dialed;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${want} connections, but not as many "closed" lines`)), 20000);
    const look = () => {
      if (lines.filter((l) => l === 'closed').length >= want) {
        clearTimeout(timer);
        resolve();
      } else setTimeout(look, 10);
    };
    look();
  });
}

test('handshake, hellos, config and frames both ways', async () => {
  const from = lines.length;
  const sock = await dial();
  const reader = new Reader(sock);
  const k = await handshake(sock, reader, PIN);
  assert.ok(k.tagOk, 'responder tag verifies with the same PIN');
  await waitLine((l) => l === 'handshake ok', from);

  const hello = await readFrame(k, reader);
  assert.equal(hello.toString(), '{"name":"pc-test","x":-1920,"y":0,"w":3840,"h":1080}');
  sock.write(seal(k, Buffer.from(JSON.stringify({ name: 'node-mac', x: 0, y: 0, w: 1440, h: 900, httpPort: 0, extra: true }))));
  const cfg = await readFrame(k, reader);
  assert.equal(cfg.toString('hex'), '0b0003');
  await waitLine((l) => l === 'hello node-mac 0 0 1440 900', from);

  const sent = [
    '05000401',                 // key A down
    '01fffffffb0000012c',       // move -5, 300
    '0300',                     // short button: dropped, still printed
    '14',                       // unassigned type
    '',                         // empty frame
    '10010000000500000001',     // clipboard begin, no consumer
    '0900000000deadbeef',       // ping
  ];
  for (const h of sent) sock.write(seal(k, Buffer.from(h, 'hex')));
  const pong = await readNonPing(k, reader);
  assert.equal(pong.toString('hex'), '0a00000000deadbeef');
  let at = from;
  for (const h of sent) {
    const type = h.length ? parseInt(h.slice(0, 2), 16) : 0;
    at = await waitLine((l) => l === `msg ${type} ${h}`, at) + 1;
  }
  sock.end();
  await waitLine((l) => l === 'closed', at);
  sock.destroy();
});

test('the responder sends pings every 3 s on its own', { timeout: 15000 }, async () => {
  const from = lines.length;
  const sock = await dial();
  const reader = new Reader(sock);
  const k = await handshake(sock, reader, PIN);
  await readFrame(k, reader);
  sock.write(seal(k, Buffer.from('{"name":"p"}')));
  await readFrame(k, reader);
  const before = BigInt(Date.now());
  const ping = await readFrame(k, reader);
  assert.equal(ping[0], 9);
  assert.equal(ping.length, 9);
  const t = ping.readBigUInt64BE(1);
  assert.ok(t >= before - 10000n && t <= BigInt(Date.now()) + 10000n, `ping time ${t}`);
  sock.destroy();
  await waitLine((l) => l === 'closed', from);
});

test('a wrong PIN fails on both sides', async () => {
  const from = lines.length;
  const sock = await dial();
  const reader = new Reader(sock);
  const k = await handshake(sock, reader, '0000');
  assert.equal(k.tagOk, false);
  await waitLine((l) => l === 'handshake failed: one-desk: handshake failed (wrong PIN?)', from);
  await reader.closed();
  await waitLine((l) => l === 'closed', from);
});

test('a bad version byte is refused without an answer', async () => {
  const from = lines.length;
  const sock = await dial();
  const reader = new Reader(sock);
  sock.write(Buffer.concat([Buffer.from([3]), crypto.randomBytes(64)]));
  await waitLine((l) => l === 'handshake failed: one-desk: bad frame', from);
  await reader.closed();
  assert.equal(reader.buf.length, 0);
});

// Node's crypto has no ristretto255, so this initiator speaks only the first
// version; of the second it can check that an identity share is refused.
test('a second-version message 1 with the identity as its share is refused without an answer', async () => {
  const from = lines.length;
  const sock = await dial();
  const reader = new Reader(sock);
  sock.write(Buffer.concat([Buffer.from([2]), crypto.randomBytes(32), Buffer.alloc(32)]));
  const i = await waitLine((l) => l.startsWith('handshake failed: '), from);
  assert.match(lines[i], /key agreement/);
  await reader.closed();
  assert.equal(reader.buf.length, 0);
});

test('an all-zero public key is refused', async () => {
  const from = lines.length;
  const sock = await dial();
  const reader = new Reader(sock);
  sock.write(Buffer.concat([Buffer.from([1]), crypto.randomBytes(32), Buffer.alloc(32)]));
  const i = await waitLine((l) => l.startsWith('handshake failed: '), from);
  assert.match(lines[i], /key agreement/);
  await reader.closed();
  assert.equal(reader.buf.length, 0);
});

test('a silent peer is dropped at the deadline', async () => {
  const from = lines.length;
  const sock = await dial();
  const reader = new Reader(sock);
  const at = await waitLine((l) => l === 'handshake failed: i/o timeout', from);
  await reader.closed();
  // Its own "closed" line, so the next test does not count it as one of its own.
  await waitLine((l) => l === 'closed', at);
});

test('idle connections keep no client out, and a second client is refused while one is linked', async () => {
  const from = lines.length;
  const idle = await Promise.all([1, 2, 3, 4].map(() => dial()));
  const idleReaders = idle.map((s) => new Reader(s));
  const sock = await dial();
  const reader = new Reader(sock);
  const k = await handshake(sock, reader, PIN);
  assert.ok(k.tagOk);
  await readFrame(k, reader);
  sock.write(seal(k, Buffer.from('{"name":"after-idle","x":0,"y":0,"w":1440,"h":900}')));
  assert.equal((await readFrame(k, reader)).toString('hex'), '0b0003');
  await waitLine((l) => l === 'hello after-idle 0 0 1440 900', from);
  assert.ok(!lines.slice(from).some((l) => l.startsWith('handshake failed')), 'served while the idle ones wait');

  const second = await dial();
  const r2 = new Reader(second);
  await r2.closed();
  assert.equal(r2.buf.length, 0, 'refused before any answer');
  await waitLine((l) => l === 'busy', from);

  // The idle ones end at their own deadline.
  for (const r of idleReaders) await r.closed();
  assert.equal(lines.slice(from).filter((l) => l === 'handshake failed: i/o timeout').length, 4);
  sock.destroy();
  let closedAt = from;
  for (let i = 0; i < 6; i++) closedAt = await waitLine((l) => l === 'closed', closedAt) + 1;
});

test('a forged frame ends the link', async () => {
  await allClosed();
  const from = lines.length;
  const sock = await dial();
  const reader = new Reader(sock);
  const k = await handshake(sock, reader, PIN);
  await readFrame(k, reader);
  sock.write(seal(k, Buffer.from('{"name":"f","x":1,"y":2,"w":3,"h":4}')));
  await readFrame(k, reader);
  const frame = seal(k, Buffer.from('05000401', 'hex'));
  frame[6] ^= 1;
  sock.write(frame);
  const i = await waitLine((l) => l === 'closed', from);
  assert.ok(!lines.slice(from, i).some((l) => l.startsWith('msg ')), 'nothing was dispatched');
  await reader.closed();
});

test('the tool\'s own initiator talks to the responder', async () => {
  const from = lines.length;
  const child = spawn(BIN, ['connect', '--host', '127.0.0.1', '--port', String(port), '--pin', PIN,
    '--name', 'tool-mac', '--x', '10', '--y', '20', '--w', '1440', '--h', '900'],
  { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '', err = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { err += d; });
  child.stdin.end('key 4 1\nclip text Hi\nmove -5 300\n');
  const code = await new Promise((resolve) => child.on('exit', resolve));
  assert.equal(code, 0, `stdout:\n${out}\nstderr:\n${err}\nresponder:\n${lines.slice(from).join('\n')}`);
  const got = out.trim().split('\n');
  assert.deepEqual(got.slice(0, 3), ['handshake ok', 'hello pc-test -1920 0 3840 1080', 'msg 11 0b0003']);
  assert.equal(got.at(-1), 'closed');
  let at = await waitLine((l) => l === 'hello tool-mac 10 20 1440 900', from);
  for (const want of ['msg 5 05000401', 'msg 16 10010000000200000001', 'msg 17 110000000100000000' + '4869',
    'msg 1 01fffffffb0000012c', 'closed']) {
    at = await waitLine((l) => l === want, at) + 1;
  }
});
