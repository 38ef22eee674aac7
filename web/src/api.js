// The page's HTTP helper for JSON routes of its own origin, and the one place
// that notices a lost login.
import { page } from './state.js';
import { emit } from './views.js';

// Shared with the server: state-changing requests carry it in X-Requested-With.
export const requestMarker = 'xtransfer';

export function baseHeaders() {
  return { 'X-Requested-With': requestMarker, 'X-Lang': page.lang };
}

// A 401 means the server no longer takes the session cookie. Several requests
// in flight find that out together, so only the first one after a login raises
// authLost; the shell answers it with the PIN screen and the views stop their
// background work. authRestored, after the next login, lets them go on.
let loginLost = false;

export function authLost() {
  if (loginLost) return;
  loginLost = true;
  emit('authLost');
}

export function authRestored() {
  if (!loginLost) return;
  loginLost = false;
  emit('authRestored');
}

// Resolves to the parsed body of a 2xx answer ({} when there is none); any
// other status rejects with an Error carrying status, data, code, args and msg,
// after a 401 has raised authLost. A failed fetch rejects with the browser's
// error (no status).
export async function api(path, opts = {}) {
  const headers = baseHeaders();
  const init = { method: opts.method || 'GET', headers, credentials: 'same-origin', cache: 'no-store' };
  if (opts.json !== undefined) {
    init.body = JSON.stringify(opts.json);
    headers['Content-Type'] = 'application/json';
  }
  if (opts.signal) init.signal = opts.signal;
  const r = await fetch(path, init);
  let data = null;
  try {
    data = JSON.parse(await r.text());
  } catch {
    data = null;
  }
  if (r.ok) return data ?? {};
  if (r.status === 401) authLost();
  const d = data && typeof data === 'object' ? data : {};
  const e = new Error(typeof d.error === 'string' && d.error ? d.error : 'Error ' + r.status);
  e.status = r.status;
  e.data = data;
  e.code = typeof d.code === 'string' ? d.code : undefined;
  e.args = Array.isArray(d.args) ? d.args : [];
  e.msg = typeof d.error === 'string' ? d.error : undefined;
  throw e;
}

export function errInfo(e) {
  const status = (e && e.status) || 0;
  return {
    code: e && e.code,
    args: (e && Array.isArray(e.args) && e.args) || [],
    msg: e && e.msg,
    status,
    net: !status,
  };
}
