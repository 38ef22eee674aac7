import { test } from 'node:test';
import assert from 'node:assert/strict';
import { P } from '../../src/state.js';
import { api, errInfo, requestMarker } from '../../src/api.js';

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
  P.L = 'ru';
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
  P.L = 'en';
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
