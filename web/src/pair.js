// Logging in from a QR code: the host console's codes carry a one-time login
// token after "#t=". It is taken out of the address bar as soon as this
// module runs (before the page does anything else), kept only in this
// module and sent once to /api/login, which logs in as the right PIN does.
// Single page thread.
import { I18N } from './i18n.js';
import { api, errInfo } from './api.js';

Object.assign(I18N.en, {
  'err.pair_expired': 'This code was already used or is out of date. Enter the PIN shown on the computer.',
});
Object.assign(I18N.ru, {
  'err.pair_expired': 'Этот код уже использован или устарел. Введите PIN-код, который показан на компьютере.',
});

// The token of a location hash ("#t=…", perhaps among other parts), or ''.
export function hashToken(hash) {
  const m = /(?:^#|&)t=([A-Za-z0-9_-]{1,64})(?:&|$)/.exec(String(hash || ''));
  return m ? m[1] : '';
}

let token = '';
if (typeof location !== 'undefined' && location.hash) {
  token = hashToken(location.hash);
  // Out of the address bar, the history and any bookmark at once: the
  // token is spent by the login below, but a copy of a fresh one would work.
  if (token) history.replaceState(history.state, '', location.pathname + location.search);
}

// Whether the address held a token that was not tried yet.
export const hasPairToken = () => token !== '';

// Forgets the token without using it (the browser is logged in already,
// or it is the host's).
export function dropPairToken() {
  token = '';
}

// Logs in with the token (once). Resolves to null when that worked, else to
// the error record to show on the PIN screen.
export async function loginWithPairToken() {
  const t = token;
  token = '';
  try {
    await api('/api/login', { method: 'POST', json: { token: t } });
    return null;
  } catch (e) {
    const info = errInfo(e);
    return info.status ? info : { key: 'pin.noConn' };
  }
}
