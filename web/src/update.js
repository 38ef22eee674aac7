// The host console's update button and dialog: the state poll every 60 s, the
// offer of a newer version (once per page), and the download-and-install run.
import { page } from './state.js';
import { api, errInfo } from './api.js';
import { t, has, infoText } from './i18n.js';
import { $, setT, sleep, modal, closeModal, modalOpen, toast } from './dom.js';
import { fmtSize, esc } from './format.js';

export const UPD = { st: null, shown: '', busy: false };

const POLL_MS = 60000;

function relabel() {
  const b = $('updBtn');
  if (!b) return;
  const offer = !!(UPD.st && UPD.st.update);
  setT(b, offer ? 'up.now' : 'up.btn');
  b.classList.toggle('primary', offer);
}

function store(st) {
  if (st && typeof st === 'object') UPD.st = st;
  relabel();
  return UPD.st || {};
}

const errText = (e) => infoText(errInfo(e));

// The bar's percentage: 0 without a total, never above 100.
export function updPct(done, total) {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.round((done * 100) / total));
}

export function updOffer() {
  const u = UPD.st && UPD.st.update;
  if (!u) return;
  UPD.shown = u.version;
  const mine = page.lang === 'ru' ? u.notesRu : u.notesEn;
  const other = page.lang === 'ru' ? u.notesEn : u.notesRu;
  const notes = mine || other || '';
  const body =
    `<p>${esc(t('up.cur', UPD.st.current))}</p>` +
    (notes ? `<h3>${esc(t('up.notes'))}</h3><p id="updNotes" class="up-notes">${esc(notes)}</p>` : '') +
    `<p id="updStatus" class="st-line">${esc(t('up.size', fmtSize(u.size)))}</p>` +
    `<div id="updTrack" class="track" hidden><i id="updBar"></i></div>` +
    `<p class="muted">${esc(t('up.laterD'))}</p>`;
  modal(t('up.title', u.version), body, [
    { label: t('up.later'), fn: closeModal },
    { label: t('up.now'), cls: 'primary', fn: updRun },
  ]);
}

function showProgress(st) {
  const track = $('updTrack');
  if (track) track.hidden = false;
  const bar = $('updBar');
  if (bar) bar.style.width = updPct(st.done, st.total) + '%';
  const line = $('updStatus');
  if (line) line.textContent = t('up.dling', fmtSize(st.done || 0), fmtSize(st.total || 0));
}

export async function updRun() {
  if (UPD.busy) return;
  UPD.busy = true;
  const btn = $('mFoot').querySelector('button.primary');
  if (btn) btn.disabled = true;
  try {
    let st = store(await api('/api/update'));
    if (st.phase !== 'ready') st = store(await api('/api/update/download', { method: 'POST' }));
    const track = $('updTrack');
    if (track) track.hidden = false;
    while (st.phase === 'downloading') {
      showProgress(st);
      await sleep(1000);
      st = store(await api('/api/update'));
    }
    if (st.phase !== 'ready') {
      const why = st.err ? (has('err.' + st.err) ? t('err.' + st.err) : t('error')) : t('up.dlFail');
      toast(why, true);
      return;
    }
    const bar = $('updBar');
    if (bar) bar.style.width = '100%';
    const line = $('updStatus');
    if (line) line.textContent = t('up.installing');
    await api('/api/update/install', { method: 'POST' });
  } catch (e) {
    toast(errText(e), true);
  } finally {
    UPD.busy = false;
    if (btn && btn.isConnected) btn.disabled = false;
  }
}

export async function updClick() {
  if (UPD.st && UPD.st.update) return updOffer();
  toast(t('up.checking'));
  try {
    const st = store(await api('/api/update/check', { method: 'POST' }));
    if (st.update) updOffer();
    else toast(t('up.latest', st.current));
  } catch (e) {
    toast(errText(e), true);
  }
}

async function poll() {
  try {
    store(await api('/api/update'));
  } catch {
    return; // tried again at the next interval
  }
  const u = UPD.st && UPD.st.update;
  if (u && u.version !== UPD.shown && !modalOpen()) updOffer();
}

export function initUpd() {
  const b = $('updBtn');
  if (!b || b.dataset.ready) return;
  b.dataset.ready = '1';
  b.addEventListener('click', updClick);
  relabel();
  poll();
  setInterval(poll, POLL_MS);
  if (new URLSearchParams(location.search).has('update')) setTimeout(updClick, 400);
}
