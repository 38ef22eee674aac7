// The host console's panels fed by polling: the addresses and PIN (each
// address also as a QR code), the outbox list with the Mac's download state
// and removal, the save folder and the incoming activity.
import { page } from '../state.js';
import { addView, emit } from '../views.js';
import { api, errInfo } from '../api.js';
import { t, infoText, devName } from '../i18n.js';
import { applyLang } from '../lang.js';
import { $, setT, setTitle, baseTitle, modal, closeModal, applyStatic } from '../dom.js';
import { esc, nameHtml, fmtSize, midTrunc, isoText } from '../format.js';
import { load, save } from '../storage.js';
import { qrSvg } from '../qr.js';
import { dropTexts } from '../upload/view.js';
import { hostAddrs, kindKey, outState, foldOpen, nextSpeed, isActive, ACTIVE_MS } from './logic.js';

const FOLD_KEY = 'tmt.outFold';
const OUT_MAX = 500;
const ACT_MAX = 14;

// The last answers of the console's polls and what was drawn from them.
const panels = {
  info: null,
  infoKey: '',
  out: [],
  outTotal: 0,
  outHtml: '',
  sample: null,
  act: null,
  foldBySelf: false,
};

// Cards the console may already have (another part can bring its own) are reused.
function ensure(id, html, place) {
  if ($(id)) return $(id);
  place(html);
  return $(id);
}

function build() {
  const hero = document.querySelector('#v-host .hero');
  ensure(
    'addrPanel',
    `<div id="addrPanel" class="card addr-card">
  <h2 data-i18n="h.heroTitle"></h2>
  <div id="addrBody"></div>
  <div id="pinRow" class="pin-row"><span class="pin-lbl" data-i18n="h.pinLabel"></span><span id="pinBoxes" class="pin-boxes"></span></div>
</div>`,
    (h) => hero.insertAdjacentHTML('afterend', h),
  );
  ensure(
    'outCard',
    `<div id="outCard" class="card list-card out-card">
  <div class="lc-head">
    <h2 data-i18n="h.outTitle"></h2>
    <span id="outCount" class="lc-count muted"></span>
    <button id="outAll" type="button" class="btn small ghost lc-act" data-i18n="h.clearAll" hidden></button>
  </div>
  <p class="lead" data-i18n="h.outDesc"></p>
  <details id="outFold" class="fold out-fold" open>
    <summary id="outSum"></summary>
    <ul id="outList" class="rows out-rows"></ul>
  </details>
  <p id="outEmpty" class="muted" data-i18n="h.outEmpty" hidden></p>
  <div id="waysBox" class="ways">
    <h3 data-i18n="h.ways"></h3>
    <ul>
      <li id="wayFolder"></li>
      <li id="wayIcon" data-i18n="h.wayIcon"></li>
      <li id="waySendTo" hidden></li>
    </ul>
    <button id="openOutBtn" type="button" class="btn small" data-i18n="btn.openFolder"></button>
    <p id="openOutFail" class="muted" role="alert" hidden></p>
  </div>
</div>`,
    (h) => $('hostSendSlot').insertAdjacentHTML('afterend', h),
  );
  ensure(
    'dirCard',
    `<div id="dirCard" class="card dir-card"><h2 class="lc-small" data-i18n="h.dirLabel"></h2><p id="dirPath" class="dir-path"></p></div>`,
    (h) => $('hostTextSlot').insertAdjacentHTML('afterend', h),
  );
  ensure(
    'actCard',
    `<div id="actCard" class="card list-card act-card">
  <div class="lc-head"><h2 data-i18n="h.actTitle"></h2><span id="actSpeed" class="lc-count muted"></span></div>
  <ul id="actList" class="rows"></ul>
</div>`,
    (h) => $('dirCard').insertAdjacentHTML('afterend', h),
  );
  ensure(
    'helpBox',
    `<div id="helpBox" class="card help-box"><h2 data-i18n="h.helpTitle"></h2>
  <ol><li data-i18n="h.help1"></li><li data-i18n="h.help2"></li><li data-i18n="h.help3"></li><li data-i18n="h.help4"></li></ol></div>`,
    (h) => $('actCard').insertAdjacentHTML('afterend', h),
  );
  for (const id of ['addrPanel', 'outCard', 'dirCard', 'actCard', 'helpBox']) applyStatic($(id));
  $('outList').addEventListener('click', (e) => {
    const b = e.target.closest && e.target.closest('button[data-id]');
    if (!b) return;
    const it = panels.out.find((x) => x.id === b.dataset.id);
    if (it) removeOut([it.id], t(it.ref ? 'h.rmRef' : 'h.rmCopy', isoText(it.name)));
  });
  $('outAll').addEventListener('click', () => removeOut(panels.out.map((x) => x.id), t('h.rmAll', page.outName)));
  // The outbox's own folder (made again if it was deleted by hand); a failure
  // is told where the button is.
  $('openOutBtn').addEventListener('click', async () => {
    setT('openOutFail', null);
    $('openOutFail').hidden = true;
    try {
      await api('/api/host/open?what=out', { method: 'POST' });
    } catch (e) {
      setT('openOutFail', errInfo(e));
      $('openOutFail').hidden = false;
    }
  });
  $('outFold').addEventListener('toggle', () => {
    if (panels.foldBySelf) {
      panels.foldBySelf = false;
      return;
    }
    if (panels.out.length) save(FOLD_KEY, $('outFold').open ? '0' : '1');
    foldSummary();
  });
}

// ---- Addresses and PIN ----

// The one-time login token the codes carry; null when it could not be had
// (the codes then carry the address alone).
async function pairToken() {
  try {
    const p = await api('/api/host/pair', { method: 'POST' });
    return typeof p.token === 'string' && p.token ? p.token : null;
  } catch {
    return null;
  }
}

async function loadInfo() {
  try {
    const [info, token] = await Promise.all([api('/api/host/info'), pairToken()]);
    // A used or expired token is replaced: the codes are drawn anew.
    renderHostInfo(token ? { ...info, pairToken: token } : info);
  } catch {
    setT('hostState', 'h.closed');
    $('hostState').classList.remove('ok');
  }
}

function addrHtml(u, main) {
  const url = u.url.endsWith('/') ? u.url : u.url + '/';
  // After "#" the token reaches no server log and no Referer.
  const token = panels.info && panels.info.pairToken;
  const target = token ? url + '#t=' + token : url;
  const qr = `<span class="addr-qr${main ? ' big' : ''}">${qrSvg(target, t('h.qr', u.url))}</span>`;
  const kind = `${esc(u.iface || '')}${u.iface ? ' · ' : ''}${esc(t(kindKey(u)))}`;
  if (main) {
    const m = String(u.url).match(/^(https?:\/\/)(.*?)(?::(\d+))?\/?$/);
    const shown = m
      ? `<span class="dim">${esc(m[1])}</span>${esc(m[2])}${m[3] ? `<span class="dim">:</span>${esc(m[3])}` : ''}`
      : esc(u.url);
    return `<div class="addr-main">${qr}<div><p class="addr-url" translate="no">${shown}</p><p class="addr-kind muted">${kind}</p></div></div>`;
  }
  return `<li>${qr}<span><span class="addr-alt-url" translate="no">${esc(u.url)}</span> — ${kind}</span></li>`;
}

export function renderHostInfo(info) {
  if (!info || typeof info !== 'object') return;
  const key = page.lang + JSON.stringify(info);
  const wasClosed = !$('hostState').classList.contains('ok');
  if (wasClosed) {
    $('hostState').classList.add('ok');
    setT('hostState', hasActive() ? 'h.receiving' : 'h.ready');
  }
  if (key === panels.infoKey) return;
  panels.infoKey = key;
  panels.info = info;
  // The drop zone names the outbox folder too (a Russian settings file calls it differently).
  if (typeof info.outName === 'string' && info.outName && info.outName !== page.outName) {
    page.outName = info.outName;
    dropTexts();
  }
  $('waySendTo').hidden = !info.canSendTo;
  if (page.noFirewall !== !info.canFirewall) {
    page.noFirewall = !info.canFirewall;
    applyLang();
  }
  $('wayFolder').innerHTML = t('h.wayFolder', esc(page.outName));
  $('waySendTo').innerHTML = t('h.waySendTo', esc(info.sendToName || 'Talmora Transfer'));
  const list = hostAddrs(info);
  let html;
  if (!list.length) html = `<p class="addr-none">${esc(t('h.nonet'))}</p>`;
  else {
    html = addrHtml(list[0], true);
    if (list.length > 1)
      html += `<p class="addr-alt-h">${esc(t('h.alt'))}</p><ul class="addr-alt">${list.slice(1).map((u) => addrHtml(u, false)).join('')}</ul>`;
  }
  $('addrBody').innerHTML = html;
  const pin = String(info.pin || '');
  $('pinBoxes').innerHTML = [...pin].map((c) => `<span class="pin-box">${esc(c)}</span>`).join('');
  $('pinBoxes').setAttribute('aria-label', pin.split('').join(' '));
  $('pinBoxes').setAttribute('role', 'img');
  $('dirPath').textContent = String(info.dir || '');
  setTitle(baseTitle());
  emit('hostInfo');
}

function mainAddr() {
  const list = hostAddrs(panels.info);
  return list.length ? list[0] : null;
}

// ---- Activity ----

async function loadAct() {
  try {
    const a = await api('/api/host/activity');
    panels.actLost = false;
    renderAct(a);
  } catch {
    // The next poll tries again; until then the card must not show a speed
    // that froze when the program went away.
    panels.actLost = true;
    drawAct();
  }
}

function hasActive() {
  const a = panels.act;
  if (!a || !Array.isArray(a.items)) return false;
  return a.items.some((it) => isActive(it, Number(a.now) || 0));
}

export function renderAct(a) {
  if (!a || typeof a !== 'object') return;
  const now = Number(a.now) || Date.now();
  panels.sample = nextSpeed(panels.sample, Number(a.total) || 0, now);
  panels.act = a;
  drawAct();
}

function drawAct() {
  const a = panels.act;
  if (!a || !$('actList')) return;
  const items = Array.isArray(a.items) ? a.items : [];
  const now = Number(a.now) || 0;
  const active = hasActive() && !panels.actLost;
  if ($('hostState').classList.contains('ok')) setT('hostState', active ? 'h.receiving' : 'h.ready');
  $('actSpeed').classList.toggle('off', !!panels.actLost);
  if (panels.actLost) setT('actSpeed', 'peer.off');
  else if (active) setT('actSpeed', { key: 'h.speed', args: [fmtSize(panels.sample.speed || 0)] });
  else setT('actSpeed', items.length ? 'h.idle' : null);
  let html = items
    .slice(0, ACT_MAX)
    .map((it) => {
      const name = nameHtml(midTrunc(String(it.name), 64));
      if (it.done) return `<li class="done"><span class="r-name"><span class="tick" aria-hidden="true">✓</span> ${name}</span><span class="r-size">${esc(fmtSize(it.size))}</span></li>`;
      const paused = now - (Number(it.updated) || 0) > ACTIVE_MS ? t('h.actPaused') : '';
      const pct = Math.min(100, Math.floor(((Number(it.got) || 0) * 100) / Math.max(1, Number(it.size) || 0)));
      return (
        `<li><span class="r-name">${name}</span><span class="r-size">${esc(t('of', fmtSize(it.got), fmtSize(it.size)))}${esc(paused)}</span>` +
        `<span class="track thin" role="progressbar" aria-valuemin="0" aria-valuemax="100" aria-valuenow="${pct}" aria-label="${esc(isoText(it.name))}"><i style="width:${pct}%"></i></span></li>`
      );
    })
    .join('');
  if (!items.length) html = `<li class="empty muted">${esc(t('h.actEmpty'))}</li>`;
  $('actList').innerHTML = html;
}

// ---- Outbox ----

export async function loadOut() {
  try {
    const r = await api('/api/outbox');
    panels.out = Array.isArray(r.items) ? r.items : [];
    panels.outTotal = Number(r.total) || 0;
  } catch {
    return;
  }
  renderOut();
}

export function renderOut() {
  if (!$('outList')) return;
  const items = panels.out;
  const n = items.length;
  $('outCount').textContent = n ? `${t('files', n)} · ${fmtSize(panels.outTotal)}` : '';
  $('outAll').hidden = n < 2;
  $('outEmpty').hidden = n > 0;
  let html = items
    .slice(0, OUT_MAX)
    .map((it) => {
      const s = outState(it);
      const cls = it.missing ? 'miss' : it.st || 'wait';
      const bar =
        s.pct !== undefined
          ? `<span class="track thin" role="progressbar" aria-valuemin="0" aria-valuemax="100" aria-valuenow="${s.pct}" aria-label="${esc(isoText(it.name))}"><i style="width:${s.pct}%"></i></span>`
          : '';
      return (
        `<li class="st-${esc(cls)}"><span class="r-name" title="${esc(isoText(it.path || it.name))}">${nameHtml(midTrunc(String(it.name), 64))}</span>` +
        `<span class="r-size">${esc(fmtSize(it.size))}</span>` +
        `<span class="out-st">${esc(t(s.key, ...s.args, ...(s.by ? [devName(s.by), devName(s.by, 'prep')] : [])))}</span>` +
        `<button type="button" class="linkbtn out-rm" data-id="${esc(it.id)}" aria-label="${esc(t('h.remove') + ': ' + isoText(it.name))}">${esc(t('h.remove'))}</button>${bar}</li>`
      );
    })
    .join('');
  if (n > OUT_MAX) html += `<li class="more muted">${esc(t('h.outMore', t('files', n - OUT_MAX)))}</li>`;
  if (html !== panels.outHtml) {
    panels.outHtml = html;
    $('outList').innerHTML = html;
  }
  outFoldSync();
}

export function outFoldSync() {
  const n = panels.out.length;
  const fold = $('outFold');
  fold.hidden = n === 0;
  const want = foldOpen(n, load(FOLD_KEY));
  if (fold.open !== want) {
    panels.foldBySelf = true;
    fold.open = want;
  }
  foldSummary();
}

function foldSummary() {
  const open = $('outFold').open;
  $('outSum').textContent = open ? t('h.outHide') : t('h.outShow', t('files', panels.out.length));
}

export function removeOut(ids, question) {
  modal(t('h.remove'), `<p class="m-text">${esc(question)}</p>`, [
    { label: t('btn.cancel'), cls: 'ghost', fn: closeModal },
    {
      label: t('btn.remove'),
      cls: 'primary',
      fn: async () => {
        closeModal();
        try {
          await api('/api/host/remove', { method: 'POST', json: { ids } });
        } catch (e) {
          alert(infoText(errInfo(e)));
        }
        loadOut();
      },
    },
  ]);
}

addView({
  startHost() {
    build();
    loadInfo();
    loadAct();
    loadOut();
    setInterval(loadInfo, 4000);
    setInterval(loadAct, 1000);
    setInterval(loadOut, 2000);
  },
  uploadsFinished() {
    if (page.isHostView) loadOut();
  },
  // The devices were signed out: the codes' token went with them.
  pairingReset() {
    if (page.isHostView) loadInfo();
  },
  lang() {
    if (!page.isHostView || !$('outList')) return;
    panels.infoKey = '';
    if (panels.info) renderHostInfo(panels.info);
    panels.outHtml = '';
    renderOut();
    drawAct();
  },
  hostTitleIP() {
    if (!page.isHostView || !panels.info) return null;
    const m = mainAddr();
    return m ? String(m.ip || '') : '';
  },
  hostAddr() {
    const m = page.isHostView ? mainAddr() : null;
    return m && panels.info ? `${m.ip}:${panels.info.port}` : null;
  },
  hostPin: () => (page.isHostView && panels.info ? String(panels.info.pin || '') : null),
  saveDir: () => (page.isHostView && panels.info ? String(panels.info.dir || '') : null),
});
