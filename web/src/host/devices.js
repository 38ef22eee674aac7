// The host console's "Devices" card: the devices logged in with the session
// during this run (kind and browser, address, when last seen) and a button
// that signs them all out; each then needs the PIN or a QR code again, the
// console itself stays in. Polls while the console is open. Single page thread.
import { page } from '../state.js';
import { addView, emit } from '../views.js';
import { api, errInfo } from '../api.js';
import { I18N, t } from '../i18n.js';
import { $, setT, applyStatic, modal, closeModal } from '../dom.js';
import { esc } from '../format.js';

Object.assign(I18N.en, {
  'h.devTitle': 'Devices',
  'h.devLead': 'Logged in to this computer since the program started.',
  'h.devNone': 'No device has logged in yet.',
  'h.devUnknown': 'Device',
  'h.devNow': 'active now',
  'h.devMin': 'seen {0} min ago',
  'h.devHour': 'seen {0} h ago',
  'h.devSignOut': 'Sign out all devices',
  'h.devSignOutQ': 'Sign out every device? Each will need the PIN or a QR code again. This computer stays signed in.',
  'h.devSignOutYes': 'Sign out all',
  'h.devSignedOut': 'All devices are signed out.',
});
Object.assign(I18N.ru, {
  'h.devTitle': 'Устройства',
  'h.devLead': 'Подключались к этому компьютеру с запуска программы.',
  'h.devNone': 'Пока не подключилось ни одно устройство.',
  'h.devUnknown': 'Устройство',
  'h.devNow': 'на связи сейчас',
  'h.devMin': 'на связи {0} мин назад',
  'h.devHour': 'на связи {0} ч назад',
  'h.devSignOut': 'Отключить все устройства',
  'h.devSignOutQ': 'Отключить все устройства? Каждому снова понадобится PIN-код или QR-код. Этот компьютер останется подключён.',
  'h.devSignOutYes': 'Отключить все',
  'h.devSignedOut': 'Все устройства отключены.',
});

const POLL_MS = 4000;
let last = null; // the last /api/host/devices answer

const CARD = `
<div class="card list-card dev-card" id="devCard">
  <div class="lc-head"><h2 data-i18n="h.devTitle"></h2><span id="devCount" class="lc-count muted"></span></div>
  <p class="lead" data-i18n="h.devLead"></p>
  <ul id="devList" class="rows dev-rows"></ul>
  <p id="devNone" class="muted" data-i18n="h.devNone" hidden></p>
  <div class="tool-row">
    <button id="devSignOut" type="button" class="btn small ghost" data-i18n="h.devSignOut"></button>
    <p id="devMsg" class="muted" role="status"></p>
  </div>
</div>`;

function seenText(seen, now) {
  const mins = Math.floor(Math.max(0, now - seen) / 60000);
  if (mins < 1) return t('h.devNow');
  if (mins < 60) return t('h.devMin', mins);
  return t('h.devHour', Math.floor(mins / 60));
}

function render() {
  const list = last && Array.isArray(last.devices) ? last.devices : [];
  const now = Number(last && last.now) || Date.now();
  $('devNone').hidden = list.length > 0;
  $('devCount').textContent = list.length ? String(list.length) : '';
  $('devList').innerHTML = list
    .map((d) => {
      const name = [d.kind, d.browser].filter((x) => typeof x === 'string' && x).join(' · ') || t('h.devUnknown');
      return `<li class="dev-row"><span class="dev-name">${esc(name)}</span><span class="dev-seen muted">${esc(seenText(Number(d.seen) || 0, now))}</span><span class="dev-addr muted" translate="no">${esc(String(d.addr || ''))}</span></li>`;
    })
    .join('');
}

async function load() {
  try {
    last = await api('/api/host/devices');
    render();
  } catch {
    /* the next poll tries again */
  }
}

function askSignOut() {
  modal(t('h.devSignOut'), `<p class="m-text">${esc(t('h.devSignOutQ'))}</p>`, [
    { label: t('btn.cancel'), cls: 'ghost', fn: closeModal },
    {
      label: t('h.devSignOutYes'),
      cls: 'primary',
      fn: async () => {
        closeModal();
        try {
          await api('/api/host/devices/signout', { method: 'POST' });
          setT('devMsg', 'h.devSignedOut');
          emit('pairingReset');
        } catch (e) {
          setT('devMsg', errInfo(e));
        }
        load();
      },
    },
  ]);
}

function build() {
  const slot = document.createElement('div');
  slot.id = 'hostDevicesSlot';
  slot.className = 'slot';
  slot.innerHTML = CARD;
  $('v-host').append(slot);
  applyStatic(slot);
  $('devSignOut').addEventListener('click', askSignOut);
  load();
  setInterval(load, POLL_MS);
}

addView({
  name: 'hostDevices',
  startHost() {
    if (page.isHostView) build();
  },
  lang() {
    const slot = $('hostDevicesSlot');
    if (!slot) return;
    applyStatic(slot);
    render();
  },
});
