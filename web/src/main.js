// Start-up: language, the first /api/whoami and the choice of view.
// First: it takes a QR code's login token out of the address at once.
import { hasPairToken, dropPairToken, loginWithPairToken } from './pair.js';
import { page } from './state.js';
import { addView, emit } from './views.js';
import { api, authRestored } from './api.js';
import { t } from './i18n.js';
import { $, show, setT, sleep, closeModal } from './dom.js';
import { detectLang, applyLang } from './lang.js';
import { initPin, showPin } from './pin.js';
import { buildUpload, renderUpload } from './upload/view.js';
import './desk/desk.js';
import './host/tools.js';
import './host/devices.js';
import { initUpd } from './update.js';
import './text/pad.js';
import './help/menu.js';
import './help/tour.js';
import './help/guide.js';
import './lists/client.js';
import './lists/host.js';

// fromLogin: the PIN was just accepted, so the focus moves on from the PIN form.
function enterSend(fromLogin = false) {
  show('v-send');
  $('peer').hidden = false;
  if (!page.sendBuilt) {
    page.sendBuilt = true;
    buildUpload();
    emit('buildSend');
  }
  applyLang();
  emit('enterSend');
  authRestored();
  renderUpload();
  if (fromLogin === true) $('lblFiles').focus();
}

function startHost() {
  page.isHostView = true;
  page.uploadEndpoints = { plan: '/api/host/plan', up: '/api/host/up' };
  show('v-host');
  $('hostSendSlot').append($('sendBox'));
  $('sendBox').classList.add('host');
  buildUpload();
  applyLang();
  setT('hostState', 'h.ready');
  initUpd();
  emit('startHost');
  renderUpload();
}

async function boot() {
  applyLang();
  setT('bootMsg', 'boot.wait');
  emit('boot');
  for (;;) {
    try {
      const w = await api('/api/whoami');
      page.peerName = (typeof w.name === 'string' && w.name) || 'Windows';
      $('peerName').textContent = page.peerName;
      if (typeof w.v === 'string') page.appVer = w.v;
      if (w.host || w.authed) dropPairToken();
      if (w.host) startHost();
      else if (w.authed) enterSend();
      else if (hasPairToken()) {
        const err = await loginWithPairToken();
        if (err) showPin('pin.lead', err);
        else enterSend(true);
      } else showPin();
      return;
    } catch {
      setT('bootMsg', 'boot.err');
      await sleep(3000);
    }
  }
}

page.lang = detectLang();
// Added after the modules' own views, so the PIN screen comes up once they have
// stopped their work. The host console is always logged in and never shows it.
addView({
  name: 'shell',
  authLost() {
    if (!page.isHostView) showPin('pin.again');
  },
});
initPin(enterSend);
$('modal').addEventListener('click', (e) => {
  if (e.target === $('modal')) closeModal();
});
// The dialog keeps the keyboard while it is open: Tab cycles inside, Escape closes.
$('modal').addEventListener('keydown', (e) => {
  if (e.key === 'Escape') {
    e.preventDefault();
    return closeModal();
  }
  if (e.key !== 'Tab') return;
  const items = [...$('modal').querySelectorAll('button, a[href], input, select, textarea')].filter((x) => !x.disabled);
  if (!items.length) return;
  const i = items.indexOf(document.activeElement);
  e.preventDefault();
  items[(i + (e.shiftKey ? -1 : 1) + items.length) % items.length].focus();
});
$('toastX').addEventListener('click', () => {
  $('toast').hidden = true;
  emit('toastClosed');
});
$('toastShow').addEventListener('click', () => emit('toastShow'));
document.title = t('title');
boot();
