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

// Counts the server's wait down on the error line; the button stays off until it is over.
function lockFor(info) {
  const secs = Math.max(0, Math.ceil(Number(info.args && info.args[0]) || 0));
  clearInterval(lockTimer);
  lockEnd = Date.now() + secs * 1000;
  const tick = () => {
    const left = Math.ceil((lockEnd - Date.now()) / 1000);
    if (left <= 0) {
      clearInterval(lockTimer);
      lockEnd = 0;
      page.pinErrInfo = null;
    } else page.pinErrInfo = { ...info, args: [String(left)] };
    renderPin();
  };
  lockTimer = setInterval(tick, 1000);
  tick();
}

// err: why a QR code's login did not work, shown on the error line.
export function showPin(leadKey = 'pin.lead', err = null) {
  show('v-pin');
  $('peer').hidden = false;
  page.pinLeadKey = leadKey;
  page.pinErrInfo = err;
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
      if (info.code === 'too_many') lockFor(info);
      renderPin();
      inp.focus();
      inp.select();
    } finally {
      btn.disabled = lockEnd > 0;
    }
  });
  addView({ name: 'pin', lang: renderPin });
}
