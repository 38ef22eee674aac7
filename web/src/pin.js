// The PIN screen: the lead line, PIN entry and the login request.
import { P } from './state.js';
import { addView, emit } from './views.js';
import { api, errInfo } from './api.js';
import { $, show, setT } from './dom.js';

let onLogin = () => {};

// Digits only, at most 8: spaces and dashes typed between groups drop out.
export const pinDigits = (s) => String(s || '').replace(/\D+/g, '').slice(0, 8);

function renderPin() {
  setT('pinLead', P.pinLeadKey);
  setT('pinErr', P.pinErrInfo);
  $('pinErr').hidden = !P.pinErrInfo;
}

export function showPin(leadKey = 'pin.lead') {
  show('v-pin');
  $('peer').hidden = false;
  P.pinLeadKey = leadKey;
  P.pinErrInfo = null;
  renderPin();
  const inp = $('pinInput');
  inp.value = '';
  setTimeout(() => inp.focus(), 60);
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
    const digits = pinDigits(inp.value);
    if (digits.length < 4) {
      P.pinErrInfo = { key: 'pin.short' };
      renderPin();
      inp.focus();
      return;
    }
    const btn = $('pinBtn');
    btn.disabled = true;
    try {
      await api('/api/login', { method: 'POST', json: { pin: digits } });
      P.pinErrInfo = null;
      renderPin();
      onLogin();
    } catch (err) {
      const info = errInfo(err);
      P.pinErrInfo = info.status ? info : { key: 'pin.noConn' };
      renderPin();
      inp.focus();
      inp.select();
    } finally {
      btn.disabled = false;
    }
  });
  addView({ name: 'pin', lang: renderPin });
}
