// End-to-end run of talmora-update-tool, with node:crypto as the independent
// Ed25519 implementation on the other side. Usage: node update_tool_test.mjs TOOL
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test, after } from 'node:test';

const tool = process.argv[2];
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'update-tool-'));
after(() => fs.rmSync(dir, { recursive: true, force: true }));
const p = (name) => path.join(dir, name);

function run(...args) {
  const r = spawnSync(tool, args, { encoding: 'utf8' });
  return { code: r.status, out: r.stdout };
}

// The signed text, written out here rather than taken from the tool.
function signedText(m) {
  return ['talmora-update-v1', m.product, m.version, m.url, String(m.size), m.sha256.toLowerCase(),
    m.date, m.notesRu, m.notesEn].join('\n');
}

const rawPub = (key) => (key.type === 'public' ? key : crypto.createPublicKey(key)).export({ format: 'der', type: 'spki' }).subarray(12);

const exe = crypto.randomBytes(100_000);
const manifest = {
  product: 'Talmora Transfer', version: '3.2.2', url: 'Talmora-Transfer.exe', size: exe.length,
  sha256: crypto.createHash('sha256').update(exe).digest('hex').toUpperCase(), date: '2026-12-18',
  notesRu: 'Исправления\nи <улучшения>', notesEn: 'Fixes & \r\nimprovements ', extra: 'dropped',
};
fs.writeFileSync(p('exe'), exe);
fs.writeFileSync(p('manifest.json'), JSON.stringify(manifest, null, 2));

test('keygen writes an owner-only private key and its Base64 public key, never over an old one', () => {
  const r = run('keygen', p('keys'));
  assert.equal(r.code, 0);
  const pub = fs.readFileSync(p('keys/public.b64'), 'utf8');
  assert.match(pub, /^[A-Za-z0-9+/]{43}=\n$/);
  assert.equal(fs.statSync(p('keys/private.pem')).mode & 0o777, 0o600);
  const priv = crypto.createPrivateKey(fs.readFileSync(p('keys/private.pem')));
  assert.equal(priv.asymmetricKeyType, 'ed25519');
  assert.equal(rawPub(priv).toString('base64'), pub.trim());
  const again = run('keygen', p('keys'));
  assert.equal(again.code, 1);
  assert.equal(fs.readFileSync(p('keys/public.b64'), 'utf8'), pub);
});

test('sign fills sig with a signature node:crypto accepts over the signed text', () => {
  const r = run('sign', '--key', p('keys/private.pem'), p('manifest.json'));
  assert.equal(r.code, 0, r.out);
  const signed = JSON.parse(r.out);
  assert.equal(signed.extra, undefined);
  assert.equal(signed.sha256, manifest.sha256);
  const pub = crypto.createPublicKey(fs.readFileSync(p('keys/private.pem')));
  assert.ok(crypto.verify(null, Buffer.from(signedText(signed)), pub, Buffer.from(signed.sig, 'base64')));
  fs.writeFileSync(p('signed.json'), r.out);
});

test('verify accepts the signed manifest and names what is wrong with others', () => {
  const pub = fs.readFileSync(p('keys/public.b64'), 'utf8');
  assert.deepEqual(run('verify', '--pubkey', pub, p('signed.json')), { code: 0, out: 'ok\n' });
  const signed = JSON.parse(fs.readFileSync(p('signed.json'), 'utf8'));
  const cases = [
    [{ ...signed, version: '3.2.3' }, 'signature mismatch'],
    [{ ...signed, sig: signed.sig + '\n' }, 'no signature'],
    [{ ...signed, sig: undefined }, 'no signature'],
  ];
  for (const [m, want] of cases) {
    fs.writeFileSync(p('bad.json'), JSON.stringify(m));
    assert.deepEqual(run('verify', '--pubkey', pub, p('bad.json')), { code: 1, out: want + '\n' });
  }
  assert.deepEqual(run('verify', '--pubkey', 'nonsense', p('signed.json')), { code: 1, out: 'bad public key\n' });
});

test('verify accepts a manifest that node:crypto signed', () => {
  const { privateKey, publicKey } = crypto.generateKeyPairSync('ed25519');
  const m = { ...manifest, sha256: manifest.sha256.toLowerCase() };
  m.sig = crypto.sign(null, Buffer.from(signedText(m)), privateKey).toString('base64');
  m.sha256 = manifest.sha256;  // capitals verify against the lower-case signature
  fs.writeFileSync(p('node.json'), JSON.stringify(m));
  assert.deepEqual(run('verify', '--pubkey', rawPub(publicKey).toString('base64') + '\n', p('node.json')),
    { code: 0, out: 'ok\n' });
});

test('sign refuses a manifest the program would not accept', () => {
  fs.writeFileSync(p('lower.json'), JSON.stringify({ ...manifest, product: 'talmora transfer' }));
  assert.deepEqual(run('sign', '--key', p('keys/private.pem'), p('lower.json')), { code: 1, out: 'bad manifest\n' });
  assert.equal(run('sign', '--key', p('exe'), p('manifest.json')).code, 1);
});

test('pack and readpack round-trip, and readpack checks key and contents', () => {
  const pub = fs.readFileSync(p('keys/public.b64'), 'utf8').trim();
  assert.equal(run('pack', p('signed.json'), p('exe'), p('pkg.zip')).code, 0);
  assert.deepEqual(run('readpack', '--pubkey', pub, p('pkg.zip')), { code: 0, out: '3.2.2 ok\n' });
  const other = rawPub(crypto.generateKeyPairSync('ed25519').publicKey).toString('base64');
  assert.deepEqual(run('readpack', '--pubkey', other, p('pkg.zip')), { code: 1, out: 'signature mismatch\n' });

  const wrong = Buffer.from(exe);
  wrong[500] ^= 1;
  fs.writeFileSync(p('wrong'), wrong);
  assert.deepEqual(run('pack', p('signed.json'), p('wrong'), p('bad.zip')), { code: 1, out: 'checksum mismatch\n' });
  fs.writeFileSync(p('short'), exe.subarray(1));
  assert.deepEqual(run('pack', p('signed.json'), p('short'), p('bad.zip')), { code: 1, out: 'size mismatch\n' });

  fs.writeFileSync(p('junk.zip'), 'not a zip at all');
  const r = run('readpack', '--pubkey', pub, p('junk.zip'));
  assert.equal(r.code, 1);
  assert.match(r.out, /^not an update file: /);
});

test('bad usage exits 2', () => {
  assert.equal(run().code, 2);
  assert.equal(run('sign', p('manifest.json')).code, 2);
  assert.equal(run('frobnicate').code, 2);
});
