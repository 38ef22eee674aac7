// The page's HTTP helper for JSON routes of its own origin.
import { P } from './state.js';

// Shared with the server: state-changing requests carry it in X-Requested-With.
export const requestMarker = 'xtransfer';

export function baseHeaders() {
  return { 'X-Requested-With': requestMarker, 'X-Lang': P.L };
}

// Resolves to the parsed body of a 2xx answer ({} when there is none); any
// other status rejects with an Error carrying status, data, code, args and msg.
// A failed fetch rejects with the browser's error (no status).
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
