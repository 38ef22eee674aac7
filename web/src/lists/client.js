// The other device's lists: "From computer" (what the PC offers, with new
// items marked, the notice and "Download all") and the files already saved on
// the PC, downloadable back. Both are read by polling JSON routes.
import { page } from '../state.js';
import { addView } from '../views.js';
import { api } from '../api.js';
import { t } from '../i18n.js';
import { $, setT, curView, setTitle, baseTitle, applyStatic } from '../dom.js';
import { esc, nameHtml, fmtSize, fmtDate, midTrunc, isoText } from '../format.js';
import { load, save, loadSession, saveSession } from '../storage.js';
import { itemKey, remember, dlPath, folderName, newBadge, hintKey } from './logic.js';

const SEEN_KEY = 'gladorvik-seen';
// What this device downloaded in this session: offers by item key, saved files by "dl:" and path.
const GOT_KEY = 'gladorvik-got';
const IN_MAX = 1000;
// A long list shows its first rows and a "Show all": a phone page stays short
// and the keyboard does not have to pass every link.
const FIRST = 20;

// What both lists keep between polls; known, fresh and toast hold item keys.
const lists = {
  known: new Set(),
  got: new Set(),
  fresh: new Set(),
  toast: new Set(),
  items: [],
  total: 0,
  zipFrom: 16,
  busy: null, // {key, args} while "Download all" runs or just ran
  busyTimer: 0,
  seqRunning: false,
  inHtml: '',
  inAll: false, // "Show all" was pressed
  remoteAll: false,
  remote: null,
  timer: 0,
};

function loadGot() {
  try {
    const v = JSON.parse(loadSession(GOT_KEY) || '[]');
    if (Array.isArray(v)) for (const k of v) if (typeof k === 'string') lists.got.add(k);
  } catch {
    /* a broken list counts as empty */
  }
}
function markGot(keys) {
  for (const k of keys) lists.got.add(k);
  saveSession(GOT_KEY, JSON.stringify(remember([...lists.got])));
  lists.inHtml = '';
  renderIn();
  renderRemote();
}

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
  <details id="remoteFold" class="fold remote-fold">
    <summary id="remoteSum"></summary>
    <ul id="remoteList" class="rows dl-rows"></ul>
  </details>
</div>`;
  $('v-send').insertAdjacentHTML('beforeend', html);
  applyStatic($('inCard'));
  applyStatic($('remoteCard'));
  $('remoteRefresh').addEventListener('click', loadRemote);
  $('inAll').addEventListener('click', downloadAll);
  $('inList').addEventListener('click', (e) => {
    const a = e.target.closest && e.target.closest('a[data-key]');
    if (a) {
      markSeen(a.dataset.key);
      markGot([a.dataset.key]);
    }
    if (e.target.closest && e.target.closest('[data-all]')) showAll('in');
  });
  $('remoteList').addEventListener('click', (e) => {
    const a = e.target.closest && e.target.closest('a[data-got]');
    if (a) markGot([a.dataset.got]);
    if (e.target.closest && e.target.closest('[data-all]')) showAll('remote');
  });
}

// The rest of a long list; the focus goes to the first row that was hidden.
function showAll(which) {
  const list = $(which === 'in' ? 'inList' : 'remoteList');
  lists[which + 'All'] = true;
  lists.inHtml = '';
  if (which === 'in') renderIn();
  else renderRemote();
  const next = list.querySelectorAll('a.dl-link')[FIRST];
  if (next) next.focus();
}

// The row that opens the rest of a list of n.
const moreHtml = (n) =>
  `<li class="more"><button type="button" class="linkbtn" data-all="1">${esc(t('c.showAll', t('files', n)))}</button></li>`;

// Names that more than one of items carry.
function sameNames(items) {
  const seen = new Set();
  const twice = new Set();
  for (const it of items) {
    const n = String(it.name);
    if (seen.has(n)) twice.add(n);
    seen.add(n);
  }
  return twice;
}

// What tells one of two same-named offers from the other: its folder in the
// outbox, else the time of its file, to the second.
function tellApart(it) {
  const rel = String(it.url || '').startsWith('/out/f/') ? String(it.url).slice(7) : '';
  const slash = rel.lastIndexOf('/');
  if (slash > 0) {
    try {
      return decodeURIComponent(rel.slice(0, slash)) + '/';
    } catch {
      /* an address that is not ours to read: the time tells them apart */
    }
  }
  return fmtDate(Number(it.m) || it.added, true);
}

// attrs: extra attributes of the link; fresh: the row carries the "new" mark;
// note: what tells the row from another of the same name, shown before its size.
// got: this device downloaded it in this session.
function rowHtml(href, name, size, when, attrs = '', fresh = false, note = '', got = false) {
  const cls = [fresh ? 'fresh' : '', got ? 'got' : ''].filter(Boolean).join(' ');
  return (
    `<li${cls ? ` class="${cls}"` : ''}><a class="dl-link" href="${esc(href)}" download title="${esc(isoText(name))}"` +
    `${attrs}><span class="r-name">${nameHtml(midTrunc(name, 70))}` +
    `${fresh ? ` <span class="tag-new">${esc(t('c.newTag'))}</span>` : ''}</span>` +
    `<span class="r-size">${got ? `<span class="got-mark">${esc(t('c.got'))}</span> · ` : ''}${note ? `${nameHtml(note, 'r-where')} · ` : ''}${esc(fmtSize(size))} · ${esc(fmtDate(when))}</span>` +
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
  // Folded until asked for: a thousand saved files would make the page endless.
  $('remoteSum').textContent = files.length ? t('c.remoteShow', t('files', count || files.length)) : t('c.remoteEmpty');
  const shown = lists.remoteAll ? files : files.slice(0, FIRST);
  let html = shown
    .map((f) => rowHtml(dlPath(f.p), String(f.p), f.s, f.m, ` data-got="${esc('dl:' + f.p)}"`, false, '', lists.got.has('dl:' + f.p)))
    .join('');
  if (!files.length) html = `<li class="empty muted">${esc(t('c.remoteEmpty'))}</li>`;
  else if (shown.length < files.length) html += moreHtml(files.length);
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
  const shown = items.slice(0, lists.inAll ? IN_MAX : FIRST);
  const twice = sameNames(shown);
  let html = shown
    .map((it) => {
      const k = itemKey(it);
      const note = twice.has(String(it.name)) ? tellApart(it) : '';
      return rowHtml(it.url, String(it.name), it.size, it.added, ` data-key="${esc(k)}"`, lists.fresh.has(k), note, lists.got.has(k));
    })
    .join('');
  if (!n) html = `<li class="empty muted">${esc(t('c.inEmpty'))}</li>`;
  else if (shown.length < Math.min(n, IN_MAX)) html += moreHtml(n);
  else if (n > IN_MAX) html += `<li class="more muted">${esc(t('c.inMore'))}</li>`;
  if (html !== lists.inHtml) {
    lists.inHtml = html;
    $('inList').innerHTML = html;
  }
  // The notice belongs to the send screen: over the PIN screen its "Show" would lead nowhere.
  const tc = curView() === 'v-send' ? inToastCount() : 0;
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
  markGot(items.map(itemKey));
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
  boot() {
    loadSeen();
    loadGot();
  },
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
  pinShown() {
    if ($('toast').dataset.who !== 'in') return;
    $('toast').hidden = true;
    delete $('toast').dataset.who;
  },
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
