// The Mac app's side of the link written on node:crypto alone, shared by the
// interoperability tests: handshake, frame sealing and opening, a byte reader.
import net from 'node:net';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';

export const PREFIX = 'talmora-onedesk v1 ';

// A byte reader over a socket.
export class Reader {
  constructor(sock) {
    this.buf = Buffer.alloc(0);
    this.waiters = [];
    this.ended = false;
    sock.on('data', (d) => { this.buf = Buffer.concat([this.buf, d]); this.wake(); });
    sock.on('end', () => { this.ended = true; this.wake(); });
    sock.on('close', () => { this.ended = true; this.wake(); });
    sock.on('error', () => { this.ended = true; this.wake(); });
  }
  wake() { const w = this.waiters; this.waiters = []; for (const f of w) f(); }
  async read(n) {
    while (this.buf.length < n) {
      if (this.ended) throw new Error('connection ended');
      await new Promise((r) => this.waiters.push(r));
    }
    const out = this.buf.subarray(0, n);
    this.buf = this.buf.subarray(n);
    return out;
  }
  async closed(ms = 10000) {
    const t0 = Date.now();
    while (!this.ended) {
      if (Date.now() - t0 > ms) throw new Error('still open');
      await new Promise((r) => { this.waiters.push(r); setTimeout(r, 100); });
    }
  }
}

export function dial(port, host = '127.0.0.1') {
  return new Promise((resolve, reject) => {
    const s = net.connect({ host, port }, () => resolve(s));
    s.on('error', reject);
  });
}

export function rawX25519Pub(keyObject) {
  return Buffer.from(keyObject.export({ format: 'jwk' }).x, 'base64url');
}

export function x25519PubFromRaw(raw) {
  return crypto.createPublicKey({ key: { kty: 'OKP', crv: 'X25519', x: raw.toString('base64url') }, format: 'jwk' });
}

export function nonce(seq) {
  const n = Buffer.alloc(12);
  n.writeBigUInt64BE(BigInt(seq), 4);
  return n;
}

// The initiator's handshake; returns the frame keys, or the mismatch of the
// responder's tag when the PIN differs (the initiator's tag is sent anyway).
export async function handshake(sock, reader, pin) {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('x25519');
  const iPub = rawX25519Pub(publicKey);
  const iNonce = crypto.randomBytes(32);
  sock.write(Buffer.concat([Buffer.from([1]), iNonce, iPub]));
  const m2 = await reader.read(96);
  const rNonce = m2.subarray(0, 32);
  const rPub = m2.subarray(32, 64);
  const rTag = m2.subarray(64, 96);
  const shared = crypto.diffieHellman({ privateKey, publicKey: x25519PubFromRaw(rPub) });
  const salt = crypto.createHash('sha256').update(iNonce).update(rNonce).digest();
  const pinKey = crypto.pbkdf2Sync(Buffer.from(pin, 'ascii'), salt, 200000, 32, 'sha256');
  const ikm = Buffer.concat([shared, pinKey]);
  const key = (suffix) => Buffer.from(crypto.hkdfSync('sha256', ikm, salt, Buffer.from(PREFIX + suffix), 32));
  const i2r = key('i2r');
  const r2i = key('r2i');
  const confirm = key('confirm');
  const transcript = Buffer.concat([Buffer.from([1]), iNonce, iPub, rNonce, rPub]);
  const tag = (label) => crypto.createHmac('sha256', confirm).update(label).update(transcript).digest();
  const tagOk = crypto.timingSafeEqual(tag('resp'), rTag);
  sock.write(tag('init'));
  return { tagOk, i2r, r2i, sendSeq: 0, recvSeq: 0 };
}

export function seal(k, plain) {
  const c = crypto.createCipheriv('chacha20-poly1305', k.i2r, nonce(k.sendSeq++), { authTagLength: 16 });
  const body = Buffer.concat([c.update(plain), c.final(), c.getAuthTag()]);
  const len = Buffer.alloc(4);
  len.writeUInt32BE(body.length);
  return Buffer.concat([len, body]);
}

export async function readFrame(k, reader) {
  const n = (await reader.read(4)).readUInt32BE(0);
  assert.ok(n >= 16 && n <= 1048592, `frame length ${n}`);
  const body = await reader.read(n);
  const d = crypto.createDecipheriv('chacha20-poly1305', k.r2i, nonce(k.recvSeq++), { authTagLength: 16 });
  d.setAuthTag(body.subarray(n - 16));
  return Buffer.concat([d.update(body.subarray(0, n - 16)), d.final()]);
}

// The next frame that is not one of the responder's own pings.
export async function readNonPing(k, reader) {
  for (;;) {
    const f = await readFrame(k, reader);
    if (f.length === 9 && f[0] === 9) continue;
    return f;
  }
}
