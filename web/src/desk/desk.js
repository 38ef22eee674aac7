// The host console's Raz udiz card: switch, layout, options (among them the
// first handshake version and its risk), state, hotkeys and the administrator
// restart. Polls the status every 2 s; settings changes
// go one at a time. Single page thread; no other module reaches into it.
import { page } from '../state.js';
import { addView } from '../views.js';
import { api, errInfo } from '../api.js';
import { t, infoText } from '../i18n.js';
import { $, setT, applyStatic } from '../dom.js';

export const DISCOVERY_PORT = 8078;
const POLL_MS = 2000;
const LAYOUTS = ['left', 'right', 'above', 'below'];

// gen counts the changes made from the card: a poll answer that set out
// before one of them is older than what the card shows.
const desk = { status: null, busy: false, timer: 0, built: false, gen: 0 };

// The four sides as small pictures: the Mac in the accent colour where it
// stands, this PC grey in the middle.
function layoutPicture(side) {
  const pc = '<rect class="od-pc" x="14" y="10" width="20" height="14" rx="2"/>';
  const mac = {
    left: '<rect class="od-macs" x="1" y="12" width="11" height="10" rx="2"/>',
    right: '<rect class="od-macs" x="36" y="12" width="11" height="10" rx="2"/>',
    above: '<rect class="od-macs" x="17" y="0" width="14" height="8" rx="2"/>',
    below: '<rect class="od-macs" x="17" y="26" width="14" height="8" rx="2"/>',
  }[side];
  return `<svg viewBox="0 0 48 34" width="48" height="34" aria-hidden="true">${pc}${mac}</svg>`;
}

export function rebuildDeskLayouts() {
  const box = $('odLayouts');
  box.textContent = '';
  for (const side of LAYOUTS) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'btn od-lay';
    b.dataset.layout = side;
    b.setAttribute('aria-pressed', String(!!desk.status && desk.status.layout === side));
    b.innerHTML = layoutPicture(side) + `<span>${t('od.' + side)}</span>`;
    b.addEventListener('click', () => deskConfig({ layout: side }));
    box.append(b);
  }
}

const CARD = `
<div class="card od" id="odCard">
  <div class="od-head">
    <h2 class="sec-h"><span data-i18n="od.section"></span> <span class="od-badge" data-i18n="od.badge"></span></h2>
    <label class="od-switch" id="odSwitchWrap">
      <input type="checkbox" id="odEnable"><span id="odEnableLbl"></span>
    </label>
  </div>
  <p class="lead" data-i18n="od.lead"></p>
  <p class="od-note" id="odWinOnly" data-i18n="od.winOnly" hidden></p>
  <div id="odBody">
    <p id="odState" class="st-line"></p>
    <p class="muted" id="odClipNote" hidden></p>
    <h3 class="od-sub" data-i18n="od.layoutLabel"></h3>
    <div class="od-layouts" id="odLayouts"></div>
    <label class="od-check"><input type="checkbox" id="odCmd"><span data-i18n="od.cmdCtrl"></span></label>
    <label class="od-check"><input type="checkbox" id="odClip"><span data-i18n="od.clipToggle"></span></label>
    <label class="od-check"><input type="checkbox" id="odV1"><span data-i18n="od.v1Toggle"></span></label>
    <p class="muted" id="odV1Note"></p>
    <h3 class="od-sub" data-i18n="od.stage"></h3>
    <ul class="od-stages">
      <li><span data-i18n="od.stage1"></span> <b class="od-st" id="odStage1"></b></li>
      <li><span data-i18n="od.stage2"></span> <b class="od-st" id="odStage2"></b><br><small class="muted" data-i18n="od.clipHelp"></small></li>
      <li><span data-i18n="od.stage3"></span> <b class="od-st" id="odStage3"></b><br><small class="muted" data-i18n="od.filesHelp"></small></li>
    </ul>
    <p class="od-hk" id="odHk"></p>
    <div class="od-btns">
      <button type="button" class="btn small" id="odHome" data-i18n="od.btnHome"></button>
      <button type="button" class="btn small" id="odLock"></button>
    </div>
    <p class="muted" id="odLockedNote" data-i18n="od.lockedNote" hidden></p>
    <p class="muted" id="odNet"></p>
    <p class="muted"><span data-i18n="od.macApp"></span> <span data-i18n="od.pin"></span></p>
    <div class="od-admin" id="odAdmin">
      <span data-i18n="od.admin"></span>
      <button type="button" class="btn small" id="odAdminBtn" data-i18n="od.adminBtn"></button>
      <span id="odAdminMsg" class="muted"></span>
    </div>
  </div>
</div>`;

function stageBadge(el, on) {
  setT(el, on ? 'od.stOn' : 'od.stOff');
  el.classList.toggle('on', on);
}

function stateSpec(s) {
  if (!s.enabled) return ['od.st.off', ''];
  if (s.controlling) return ['od.st.controlling', 'active'];
  if (s.controlled) return ['od.st.controlled', 'active'];
  if (s.connected) return [{ key: 'od.st.connected', args: [s.peer || 'Mac'] }, 'live'];
  return ['od.st.waiting', ''];
}

export function renderDesk(s) {
  if (!s || typeof s !== 'object') return;
  desk.status = s;
  const avail = !!s.available;
  $('odBody').hidden = !avail;
  $('odSwitchWrap').hidden = !avail;
  $('odWinOnly').hidden = avail;
  if (!avail) return;
  $('odEnable').checked = !!s.enabled;
  setT('odEnableLbl', s.enabled ? 'od.on' : 'od.off');
  $('odCmd').checked = !!s.cmdIsCtrl;
  $('odClip').checked = s.clipboard !== false;
  // Absent in an older answer means what the program did then: accepted.
  const v1 = s.acceptV1 !== false;
  $('odV1').checked = v1;
  setT('odV1Note', v1 ? 'od.v1On' : 'od.v1Off');
  $('odV1Note').classList.toggle('od-risk', v1);
  for (const b of $('odLayouts').querySelectorAll('[data-layout]')) {
    b.setAttribute('aria-pressed', String(b.dataset.layout === s.layout));
  }
  const [spec, cls] = stateSpec(s);
  setT('odState', spec);
  $('odState').className = 'st-line' + (cls ? ' ' + cls : '');
  const hk = $('odHk');
  hk.textContent = '';
  const bold = (x) => {
    const b = document.createElement('b');
    b.textContent = x;
    return b;
  };
  hk.append(t('od.hk') + ': ', bold(s.homeKey || ''), ' — ' + t('od.hkHome') + ' · ', bold(s.lockKey || ''),
    ' — ' + t('od.hkLock'));
  setT('odLock', s.locked ? 'od.btnUnlock' : 'od.btnLock');
  $('odLockedNote').hidden = !s.locked;
  $('odHome').hidden = !s.enabled;
  $('odLock').hidden = !s.enabled;
  stageBadge($('odStage1'), true);
  stageBadge($('odStage2'), s.clipboard !== false);
  stageBadge($('odStage3'), s.files !== false);
  $('odClipNote').hidden = !s.clipNote;
  $('odClipNote').textContent = s.clipNote || '';
  setT('odNet', { key: 'od.net', args: [s.port, DISCOVERY_PORT] });
  const admin = !!s.canElevate;
  $('odAdmin').hidden = !admin;
  if (admin && s.elevated) {
    $('odAdminBtn').hidden = true;
    setT('odAdminMsg', 'od.adminOn');
  }
}

// One change at a time: a change asked for while one is pending is dropped.
export async function deskConfig(patch) {
  if (desk.busy) {
    // One change at a time: the control goes back to the state it shows.
    if (desk.status) renderDesk(desk.status);
    return;
  }
  desk.busy = true;
  desk.gen++;
  try {
    renderDesk(await api('/api/host/desk/config', { method: 'POST', json: patch }));
  } catch (e) {
    alert(infoText(errInfo(e)));
    if (desk.status) renderDesk(desk.status);
  } finally {
    desk.busy = false;
  }
}

async function poll() {
  const gen = desk.gen;
  try {
    const s = await api('/api/host/desk');
    if (gen === desk.gen && !desk.busy) renderDesk(s);
  } catch {
    // Tried again at the next interval.
  }
}

export function initDesk() {
  if (desk.built) return;
  desk.built = true;
  $('hostDeskSlot').innerHTML = CARD;
  applyStatic($('odCard'));
  rebuildDeskLayouts();
  $('odEnable').addEventListener('change', (e) => deskConfig({ enabled: e.target.checked }));
  $('odCmd').addEventListener('change', (e) => deskConfig({ cmdIsCtrl: e.target.checked }));
  $('odClip').addEventListener('change', (e) => deskConfig({ clipboard: e.target.checked }));
  $('odV1').addEventListener('change', (e) => deskConfig({ acceptV1: e.target.checked }));
  $('odHome').addEventListener('click', () => api('/api/host/desk/home', { method: 'POST' }).catch(() => {}));
  $('odLock').addEventListener('click', async () => {
    desk.gen++;
    try {
      renderDesk(await api('/api/host/desk/lock', { method: 'POST', json: { locked: !(desk.status && desk.status.locked) } }));
    } catch {
      // The next poll shows the real state.
    }
  });
  $('odAdminBtn').addEventListener('click', async () => {
    const b = $('odAdminBtn');
    b.disabled = true;
    try {
      await api('/api/host/desk/elevate', { method: 'POST' });
      setT('odAdminMsg', 'h.fwWait');
    } catch (e) {
      setT('odAdminMsg', errInfo(e));
      b.disabled = false;
    }
  });
  poll();
  desk.timer = setInterval(poll, POLL_MS);
}

// The host console starts the card with its other parts.
addView({
  name: 'desk',
  startHost() {
    if (page.isHostView) initDesk();
  },
  lang() {
    if (!desk.timer) return;
    rebuildDeskLayouts();
    if (desk.status) renderDesk(desk.status);
  },
});
