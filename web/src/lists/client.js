// The other device's lists: "From computer" (what the PC offers, with new
// items marked, the notice and "Download all") and the files already saved on
// the PC, downloadable back. Both are read by polling JSON routes.
import { page } from '../state.js';
import { addView } from '../views.js';
import { api } from '../api.js';
import { t } from '../i18n.js';
import { $, setT, curView, setTitle, baseTitle, applyStatic } from '../dom.js';
import { esc, nameHtml, fmtSize, fmtDate, midTrunc, isoText } from '../format.js';
import { load, save } from '../storage.js';
import { itemKey, remember, dlPath, folderName, newBadge, hintKey } from './logic.js';

const SEEN_KEY = 'gladorvik-seen';
const IN_MAX = 1000;

// What both lists keep between polls; known, fresh and toast hold item keys.
const lists = {
  known: new Set(),
  fresh: new Set(),
  toast: new Set(),
  items: [],
  total: 0,
  zipFrom: 16,
  busy: null, // {key, args} while "Download all" runs or just ran
  busyTimer: 0,
  seqRunning: false,
  inHtml: '',
  remote: null,
  timer: 0,
};

function loadSeen() {
  try {
    const v = JSON.parse(load(SEEN_KEY) || '[]');
    if (Array.isArray(v)) for (const k of v) if (typeof k === 'string') lists.known.add(k);
  } catch {
    /* a broken list counts as empty */
  }
}
function saveSeen() {
  const keep = remember([...lists.known]);
  lists.known = new Set(keep);
  save(SEEN_KEY, JSON.stringify(keep));
}

function build() {
  const html = `
<div id="inCard" class="card list-card">
  <div class="lc-head">
    <h2 data-i18n="c.inTitle"></h2>
    <span id="inCount" class="lc-count muted"></span>
    <span id="inBadge" class="badge" hidden></span>
    <button id="inAll" type="button" class="btn small primary lc-act" data-i18n="c.all" hidden></button>
  </div>
  <p class="lead" data-i18n="c.inDesc"></p>
  <ul id="inList" class="rows dl-rows"></ul>
  <p id="inHint" class="muted lc-hint" role="status" aria-live="polite" hidden></p>
</div>
<div id="remoteCard" class="card list-card">
  <div class="lc-head">
    <h2 data-i18n="c.remoteTitle"></h2>
    <span id="remoteCount" class="lc-count muted"></span>
    <button id="remoteRefresh" type="button" class="btn small ghost lc-act" data-i18n="c.refresh"></button>
  </div>
  <p id="remoteDesc" class="lead"></p>
  <ul id="remoteList" class="rows dl-rows"></ul>
</div>`;
  $('v-send').insertAdjacentHTML('beforeend', html);
  applyStatic($('inCard'));
  applyStatic($('remoteCard'));
  $('remoteRefresh').addEventListener('click', loadRemote);
  $('inAll').addEventListener('click', downloadAll);
  $('inList').addEventListener('click', (e) => {
    const a = e.target.closest && e.target.closest('a[data-key]');
    if (a) markSeen(a.dataset.key);
  });
}

// attrs: extra attributes of the link; fresh: the row carries the "new" mark.
function rowHtml(href, name, size, when, attrs = '', fresh = false) {
  return (
    `<li${fresh ? ' class="fresh"' : ''}><a class="dl-link" href="${esc(href)}" download title="${esc(isoText(name))}"` +
    `${attrs}><span class="r-name">${nameHtml(midTrunc(name, 70))}` +
    `${fresh ? ` <span class="tag-new">${esc(t('c.newTag'))}</span>` : ''}</span>` +
    `<span class="r-size">${esc(fmtSize(size))} · ${esc(fmtDate(when))}</span>` +
    `<span class="dl-btn" aria-hidden="true">${esc(t('c.dl'))}</span></a></li>`
  );
}

// ---- Files on the PC ----

export async function loadRemote() {
  try {
    lists.remote = await api('/api/files');
  } catch {
    return; // the list stays as it was (a 401 has brought up the PIN screen)
  }
  renderRemote();
}

export function renderRemote() {
  const r = lists.remote;
  if (!r || !$('remoteCard')) return;
  setT('remoteDesc', { key: 'c.remoteDesc', args: [folderName(r.dir)] });
  const files = Array.isArray(r.files) ? r.files : [];
  const count = Number(r.count) || 0;
  $('remoteCount').textContent = count ? t('files', count) : '';
  let html = files.map((f) => rowHtml(dlPath(f.p), String(f.p), f.s, f.m)).join('');
  if (!files.length) html = `<li class="empty muted">${esc(t('c.remoteEmpty'))}</li>`;
  else if (r.truncated) html += `<li class="more muted">${esc(t('c.remoteMore', t('files', files.length)))}</li>`;
  $('remoteList').innerHTML = html;
}

// ---- From computer ----

export async function loadIn() {
  let r;
  try {
    r = await api('/api/outbox');
  } catch {
    return;
  }
  lists.items = Array.isArray(r.items) ? r.items : [];
  lists.total = Number(r.total) || 0;
  lists.zipFrom = Number(r.zipFrom) > 0 ? Number(r.zipFrom) : 16;
  let added = false;
  for (const it of lists.items) {
    const k = itemKey(it);
    if (lists.known.has(k) || lists.fresh.has(k)) continue;
    lists.fresh.add(k);
    lists.toast.add(k);
    added = true;
  }
  if (added && !lists.seqRunning) setBusy(null);
  renderIn();
}

function setBusy(hint, ms = 0) {
  clearTimeout(lists.busyTimer);
  lists.busy = hint;
  if (hint && ms) lists.busyTimer = setTimeout(() => {
    lists.busy = null;
    renderIn();
  }, ms);
  renderIn();
}

export function renderIn() {
  if (!$('inCard')) return;
  const items = lists.items;
  const n = items.length;
  $('inCard').classList.toggle('has', n > 0);
  $('inCount').textContent = n ? `${t('files', n)} · ${fmtSize(lists.total)}` : '';
  const freshN = items.filter((it) => lists.fresh.has(itemKey(it))).length;
  const badge = newBadge(n, freshN);
  $('inBadge').hidden = !badge;
  if (badge) $('inBadge').textContent = t(badge.key, ...badge.args);
  $('inAll').hidden = n < 2;
  const hint = $('inHint');
  const hk = lists.busy || hintKey(n, lists.zipFrom);
  hint.hidden = !hk;
  if (hk) setT(hint, hk);
  else setT(hint, null);
  let html = items
    .slice(0, IN_MAX)
    .map((it) => {
      const k = itemKey(it);
      return rowHtml(it.url, String(it.name), it.size, it.added, ` data-key="${esc(k)}"`, lists.fresh.has(k));
    })
    .join('');
  if (!n) html = `<li class="empty muted">${esc(t('c.inEmpty'))}</li>`;
  else if (n > IN_MAX) html += `<li class="more muted">${esc(t('c.inMore'))}</li>`;
  if (html !== lists.inHtml) {
    lists.inHtml = html;
    $('inList').innerHTML = html;
  }
  const tc = inToastCount();
  if (tc > 0) {
    $('toastTxt').textContent = t('c.toast', tc);
    $('toast').classList.remove('bad');
    $('toastShow').hidden = false;
    $('toast').hidden = false;
    $('toast').dataset.who = 'in';
  } else if ($('toast').dataset.who === 'in') {
    $('toast').hidden = true;
    delete $('toast').dataset.who;
  }
  setTitle(baseTitle());
}

export const inToastCount = () => lists.toast.size;

export function markSeen(key) {
  lists.fresh.delete(key);
  lists.toast.delete(key);
  lists.known.add(key);
  saveSeen();
  lists.inHtml = '';
  renderIn();
}

export function ackNew() {
  for (const k of lists.fresh) lists.known.add(k);
  lists.toast.clear();
  saveSeen();
  renderIn();
}

export function clickDownload(address) {
  const a = document.createElement('a');
  a.href = address;
  a.download = '';
  a.hidden = true;
  document.body.append(a);
  a.click();
  setTimeout(() => a.remove(), 1000);
}

export async function downloadAll() {
  const items = lists.items.slice();
  if (!items.length || lists.seqRunning) return;
  ackNew();
  for (const it of items) {
    const k = itemKey(it);
    lists.fresh.delete(k);
    lists.known.add(k);
  }
  saveSeen();
  lists.inHtml = '';
  if (items.length >= lists.zipFrom) {
    clickDownload('/out/zip?lang=' + page.lang);
    setBusy({ key: 'c.zipBusy', args: [t('files', items.length)] }, 15000);
    return;
  }
  lists.seqRunning = true;
  $('inAll').disabled = true;
  for (const [i, it] of items.entries()) {
    setBusy({ key: 'c.seqBusy', args: [i + 1, items.length] });
    clickDownload(it.url);
    await new Promise((r) => setTimeout(r, 1200));
  }
  lists.seqRunning = false;
  $('inAll').disabled = false;
  setBusy({ key: 'c.seqDone' }, 15000);
}

// While the login is lost the PIN screen is up, so the poll rests until the
// next login shows the send screen again: the lists need no authLost handler.
function poll() {
  if (curView() === 'v-send' && !document.hidden) loadIn();
}

addView({
  boot: loadSeen,
  buildSend: build,
  enterSend() {
    loadRemote();
    loadIn();
    if (!lists.timer) lists.timer = setInterval(poll, 3000);
  },
  uploadsFinished() {
    if (!page.isHostView) loadRemote();
  },
  textSaved: loadRemote,
  lang() {
    if (page.isHostView || !$('inCard')) return;
    lists.inHtml = '';
    renderRemote();
    renderIn();
  },
  toastClosed() {
    if (lists.toast.size) ackNew();
  },
  toastShow() {
    if (!lists.toast.size && $('toast').dataset.who !== 'in') return;
    ackNew();
    const card = $('inCard');
    card.scrollIntoView({ behavior: 'smooth', block: 'start' });
    card.classList.remove('flash');
    void card.offsetWidth;
    card.classList.add('flash');
  },
  titleCount: () => (page.isHostView ? 0 : lists.toast.size),
  tourTarget(tour, step) {
    if (tour !== 'client') return null;
    if (step === 'in') return $('inCard');
    if (step === 'remote') return $('remoteCard');
    return null;
  },
});
