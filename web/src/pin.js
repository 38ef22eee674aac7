// The PIN screen: the lead line, PIN entry and the login request.
import { page } from './state.js';
import { addView, ask, emit } from './views.js';
import { api, errInfo } from './api.js';
import { $, show, setT } from './dom.js';

let onLogin = () => {};
// The lock-out after too many wrong PINs: its end, and the countdown's timer.
let lockEnd = 0;
let lockTimer = 0;

// Digits only, at most 8: spaces and dashes typed between groups drop out.
export const pinDigits = (s) => String(s || '').replace(/\D+/g, '').slice(0, 8);

function renderPin() {
  setT('pinLead', page.pinLeadKey);
  setT('pinErr', page.pinErrInfo);
  $('pinErr').hidden = !page.pinErrInfo;
  $('pinBtn').disabled = lockEnd > 0;
}

// The first lock-out is 30 s; a longer one means the wait has doubled.
const kFirstLock = 30;

// Counts the server's wait down on the error line; the button stays off until
// it is over. next: the lock-out that a further wrong PIN starts, told once
// this one is over.
function lockFor(secs, next = 0) {
  secs = Math.max(0, Math.ceil(Number(secs) || 0));
  clearInterval(lockTimer);
  lockEnd = Date.now() + secs * 1000;
  const key = secs > kFirstLock + 1 ? 'pin.doubled' : 'err.too_many';
  const tick = () => {
    const left = Math.ceil((lockEnd - Date.now()) / 1000);
    if (left <= 0) {
      clearInterval(lockTimer);
      lockEnd = 0;
      page.pinErrInfo = next > 0 ? { key: 'pin.lastTry', args: [next] } : null;
    } else page.pinErrInfo = { key, args: [String(left)] };
    renderPin();
  };
  lockTimer = setInterval(tick, 1000);
  tick();
}

// What the server says of this address's wrong PINs ("left" guesses before
// the lock-out of "next" seconds, a "lock" running now), from a wrong PIN's
// answer or /api/whoami. Returns the line to show, or null for none: the
// tries are told from the third wrong PIN on.
function lockNews(d, wrong) {
  if (!d || typeof d !== 'object') return null;
  const left = Number(d.left);
  const next = Number(d.next) || 0;
  if (Number(d.lock) > 0) {
    lockFor(d.lock, next);
    return page.pinErrInfo;
  }
  if (next > kFirstLock && left === 1) return { key: 'pin.lastTry', args: [next] };
  if (left >= 1 && left <= 2) return { key: wrong ? 'pin.left' : 'pin.leftOnly', args: [left, next] };
  return null;
}

// A reloaded PIN screen keeps the countdown and the warning (/api/whoami's answer).
export function noteLock(whoami) {
  const news = lockNews(whoami, false);
  if (!news) return;
  page.pinErrInfo = news;
  renderPin();
}

// err: why a QR code's login did not work, shown on the error line.
export function showPin(leadKey = 'pin.lead', err = null) {
  show('v-pin');
  $('peer').hidden = false;
  page.pinLeadKey = leadKey;
  if (err) page.pinErrInfo = err;
  else if (!lockEnd) page.pinErrInfo = null;
  renderPin();
  const inp = $('pinInput');
  inp.value = '';
  // An open guide keeps the focus; it gives it back when it closes.
  setTimeout(() => ask('guideIsOpen') || inp.focus(), 60);
  emit('pinShown');
}

export function initPin(enter) {
  onLogin = enter;
  const inp = $('pinInput');
  inp.addEventListener('input', () => {
    const d = pinDigits(inp.value);
    if (inp.value !== d) inp.value = d;
  });
  $('pinForm').addEventListener('submit', async (e) => {
    e.preventDefault();
    if (lockEnd > 0) return;
    const digits = pinDigits(inp.value);
    if (digits.length < 4) {
      page.pinErrInfo = { key: 'pin.short' };
      renderPin();
      inp.focus();
      return;
    }
    const btn = $('pinBtn');
    btn.disabled = true;
    try {
      await api('/api/login', { method: 'POST', json: { pin: digits } });
      page.pinErrInfo = null;
      renderPin();
      onLogin(true);
    } catch (err) {
      const info = errInfo(err);
      page.pinErrInfo = info.status ? info : { key: 'pin.noConn' };
      if (info.code === 'too_many') lockFor(info.args[0], Number(err.data && err.data.next) || 0);
      else if (info.code === 'bad_pin') page.pinErrInfo = lockNews(err.data, true) || info;
      renderPin();
      inp.focus();
      inp.select();
    } finally {
      btn.disabled = lockEnd > 0;
    }
  });
  addView({ name: 'pin', lang: renderPin });
}
