import { test } from 'node:test';
import assert from 'node:assert/strict';
import { page } from '../../src/state.js';
import { readFileSync } from 'node:fs';
import { api, errInfo, requestMarker, authRestored } from '../../src/api.js';
import { addView } from '../../src/views.js';

// Replaces fetch for one call and records what the page sent.
function answer(status, body) {
  const sent = {};
  globalThis.fetch = async (path, init) => {
    Object.assign(sent, { path, ...init });
    return new Response(body, { status });
  };
  return sent;
}

test('requests carry the marker, the language and the JSON body', async () => {
  page.lang = 'ru';
  const sent = answer(200, '{"ok":true}\n');
  assert.deepEqual(await api('/api/login', { method: 'POST', json: { pin: '1234' } }), { ok: true });
  assert.equal(requestMarker, 'xtransfer');
  assert.equal(sent.headers['X-Requested-With'], 'xtransfer');
  assert.equal(sent.headers['X-Lang'], 'ru');
  assert.equal(sent.headers['Content-Type'], 'application/json');
  assert.equal(sent.body, '{"pin":"1234"}');
  assert.equal(sent.credentials, 'same-origin');
  assert.equal(sent.cache, 'no-store');
  const get = answer(200, '');
  assert.deepEqual(await api('/api/whoami'), {}, 'an empty 2xx body is an empty record');
  assert.equal(get.method, 'GET');
  assert.equal(get.body, undefined);
  assert.equal(get.headers['Content-Type'], undefined);
  page.lang = 'en';
});

test('error answers carry status, code, args and the server text', async () => {
  const cases = [
    [429, '{"error":"Too many wrong attempts. Wait 30 s.","code":"too_many","args":["30"]}',
      { message: 'Too many wrong attempts. Wait 30 s.', code: 'too_many', args: ['30'], msg: 'Too many wrong attempts. Wait 30 s.' }],
    [500, '<html>oops</html>', { message: 'Error 500', code: undefined, args: [], msg: undefined }],
    [404, '404 page not found\n', { message: 'Error 404', code: undefined, args: [], msg: undefined }],
    [403, '{"error":"","code":"bad_request","args":null}', { message: 'Error 403', code: 'bad_request', args: [], msg: '' }],
  ];
  for (const [status, body, want] of cases) {
    answer(status, body);
    const e = await api('/x').then(() => null, (e) => e);
    assert.ok(e instanceof Error, String(status));
    assert.equal(e.status, status);
    assert.equal(e.message, want.message);
    assert.equal(e.code, want.code);
    assert.deepEqual(e.args, want.args);
    assert.equal(e.msg, want.msg);
    const info = errInfo(e);
    assert.equal(info.net, false);
    assert.equal(info.status, status);
  }
});

test('no answer at all is a network error', async () => {
  globalThis.fetch = async () => {
    throw new TypeError('Failed to fetch');
  };
  const e = await api('/x').then(() => null, (e) => e);
  assert.equal(e.status, undefined);
  assert.deepEqual(errInfo(e), { code: undefined, args: [], msg: undefined, status: 0, net: true });
});

test('the first 401 after a login raises authLost, the next login authRestored; nothing else raises either', async () => {
  const seen = [];
  addView({ authLost: () => seen.push('lost'), authRestored: () => seen.push('back') });
  const refuse = async (status) => {
    answer(status, '{"error":"PIN required","code":"pin_required"}');
    const e = await api('/api/files').then(() => null, (e) => e);
    assert.equal(e.status, status, 'the caller still gets the error');
  };
  authRestored();
  await refuse(403);
  await refuse(500);
  assert.deepEqual(seen, [], 'a login that was never lost is not restored');
  // Requests in flight together all find the login gone; the PIN screen comes once.
  await refuse(401);
  await refuse(401);
  await refuse(401);
  assert.deepEqual(seen, ['lost']);
  authRestored();
  authRestored();
  await refuse(401);
  assert.deepEqual(seen, ['lost', 'back', 'lost']);
  authRestored();
});

// The text pad and the lists hear of a lost login from the shell; loading the
// upload engine (which only the send box needs) is no part of that.
test('the text pad and the lists do not load the upload engine', () => {
  const src = new URL('../../src/', import.meta.url);
  const importsOf = (file) =>
    [...readFileSync(new URL(file, src), 'utf8').matchAll(/^import\s+(?:[^'"]*?\sfrom\s+)?'([^']+)'/gm)].map(
      (m) => new URL(m[1], new URL(file, src)).href.slice(src.href.length),
    );
  for (const start of ['text/pad.js', 'lists/client.js', 'api.js']) {
    const seen = new Set();
    const walk = (file) => {
      if (seen.has(file)) return;
      seen.add(file);
      importsOf(file).forEach(walk);
    };
    walk(start);
    assert.ok(seen.has('views.js'), start + ': its imports were followed');
    assert.ok(![...seen].some((f) => f.startsWith('upload/')), `${start} loads ${[...seen].filter((f) => f.startsWith('upload/'))}`);
  }
});
