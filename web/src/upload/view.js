// The send box: pickers, drop zone texts, banner and the progress card.
import { page } from '../state.js';
import { addView } from '../views.js';
import { t, tv, infoText } from '../i18n.js';
import { nf, fmtSize, fmtDur, fmtPct, midTrunc, esc, isoText, nameHtml } from '../format.js';
import { $, curView, setTitle, baseTitle, setPeerOff, wakeWanted, wakeMissing, touchScreen } from '../dom.js';
import { uploads, addFiles, pauseAll, resumeAll, cancelAll, retryErrors, tickSpeed, speed, busy, sendingMs } from './engine.js';
import { BIG } from './consts.js';
import { initDrop } from './drop.js';
import { folderPicking } from './caps.js';
import { setRenderer, scheduleRender, render } from './sched.js';

// The Failed and Done lists are keyed by the list itself as well as its length:
// a new session (or a retry) starts a new list that can reach the old length
// before the next frame.
const cache = { banner: null, errs: null, errN: -1, dones: null, doneN: -1, run: null, title: null };
export function resetCaches() {
  cache.banner = null;
  cache.errs = null;
  cache.errN = -1;
  cache.dones = null;
  cache.doneN = -1;
  cache.run = null;
}

const sendVisible = () => {
  const v = curView();
  return v === 'v-send' || v === 'v-host';
};

export function dropTexts() {
  $('dropLead').textContent = tv('dropLead', page.outName);
  $('txtFiles').textContent = tv('files');
  $('txtDir').textContent = tv('dir');
  $('dirNone').textContent = t('dirNone');
  $('overlayTxt').textContent = tv('overlay');
}

// Hands over the File objects themselves: wrapping 20,000 of them up front is a long task.
function pick(input) {
  const list = Array.from(input.files);
  input.value = '';
  if (list.length) addFiles(list);
}

let built = false;
export function buildUpload() {
  if (built) return;
  built = true;
  $('inFiles').addEventListener('change', (e) => pick(e.target));
  $('inDir').addEventListener('change', (e) => pick(e.target));
  $('lblFiles').addEventListener('click', () => $('inFiles').click());
  $('lblDir').addEventListener('click', () => $('inDir').click());
  const dirs = folderPicking(navigator, document.createElement('input'));
  $('lblDir').hidden = !dirs;
  $('dirNone').hidden = dirs;
  $('btnPause').addEventListener('click', () => (uploads.S.paused ? resumeAll() : pauseAll()));
  $('btnCancel').addEventListener('click', () => {
    const before = uploads.S;
    cancelAll((k) => confirm(t(k)));
    // The Cancel button goes with the session; the focus goes on to choosing files.
    if (uploads.S !== before) $('lblFiles').focus();
  });
  $('btnRetry').addEventListener('click', retryErrors);
  $('banner').addEventListener('click', (e) => {
    if (e.target.closest('[data-act=resume]')) resumeAll();
  });
  initDrop(sendVisible);
  setRenderer(renderUpload);
  setInterval(() => {
    tickSpeed();
    render();
  }, 1000);
  window.addEventListener('beforeunload', (e) => {
    if (busy()) {
      e.preventDefault();
      e.returnValue = '';
    }
  });
  addView({
    name: 'upload',
    lang() {
      dropTexts();
      resetCaches();
      renderUpload();
    },
  });
  dropTexts();
}

function bannerHtml(s) {
  const st = uploads.sticky;
  if (st) {
    const text =
      st.kind === 'space'
        ? tv('noSpace', esc(fmtSize(st.need)), esc(fmtSize(st.free)))
        : esc((st.err ? infoText(st.err) : tv('diskErr')) + t('diskSuffix'));
    return `<div class="banner ${st.cls}"><div>${text}</div><button type="button" class="btn small" data-act="resume">${esc(t(st.btn))}</button></div>`;
  }
  if (!uploads.net.ok && s.active.size && !s.paused && !s.authPaused) return `<div class="banner warn"><div>${tv('noNet')}</div></div>`;
  return '';
}

function stateLine(s) {
  if (s.finished && s.errors.length) return [t('st.doneExcept', s.errors.length), 'warn'];
  if (s.finished) return [tv('allDone'), 'ok'];
  if (s.authPaused) return [t('st.pin'), 'warn'];
  if (s.paused) return [t('st.paused'), 'warn'];
  if (!uploads.net.ok) return [t('st.noNet'), 'warn'];
  if (!s.active.size && (s.planning || s.toPlan.length)) return [t('st.prep'), ''];
  return [page.isHostView ? t('h.sending', page.outName) : t('c.sending', page.peerName || t('pc.chip')), ''];
}


function row(path, right, barFrac, cls = '') {
  const bar = barFrac === null ? '' : `<span class="track thin"><i style="width:${(barFrac * 100).toFixed(3)}%"></i></span>`;
  const name = nameHtml(midTrunc(path, 70), 'r-name mono', path);
  return `<li class="${cls}">${name}<span class="r-size">${esc(right)}</span>${bar}</li>`;
}

export function renderUpload() {
  const s = uploads.S;
  if (!sendVisible()) return;
  setPeerOff('upload', !uploads.net.ok);
  const hasFiles = s.filesTotal > 0;
  document.body.classList.toggle('has-files', hasFiles);
  $('drop').classList.toggle('compact', hasFiles);
  $('dropTitle').textContent = tv(!hasFiles ? 'dropIdle' : s.finished ? 'dropAgain' : 'dropMore');
  const cl = $('collectLine');
  cl.hidden = !uploads.collecting;
  if (uploads.collecting) cl.textContent = t('collect', nf(uploads.collected));

  const bh = bannerHtml(s);
  if (bh !== cache.banner) {
    cache.banner = bh;
    $('banner').innerHTML = bh;
    $('banner').hidden = !bh;
  }

  $('prog').hidden = !hasFiles;
  $('wakeNote').hidden = !(hasFiles && !page.isHostView && touchScreen() && wakeWanted() && wakeMissing());
  if (!hasFiles) {
    setTitle(baseTitle());
    return;
  }
  const held = (s.paused || s.authPaused) && s.held;
  let inflight = 0;
  if (held) inflight = s.heldBytes;
  else for (const j of s.active) inflight += j.inflight;
  const done = Math.min(Math.max(s.confirmed + inflight, 0), Math.max(s.total, 0));
  const failed = s.errors.length > 0;
  let frac = s.finished || s.total <= 0 ? 1 : done / s.total;
  // Failed files count in the whole: a session with failures never reads 100 %.
  if (failed) frac = Math.min(0.99, s.total + s.failedBytes > 0 ? done / (s.total + s.failedBytes) : 0);
  // A resync to a lower offset takes back bytes counted in flight; the bar
  // stays where it was until the whole itself changes (files added).
  const whole = s.total + s.failedBytes;
  if (s.shown && s.shown.whole === whole && !s.finished) frac = Math.max(frac, s.shown.frac);
  s.shown = { whole, frac };
  const partial = !!(s.finished && failed);
  $('pctNum').textContent = fmtPct(frac, s.finished && !failed);
  $('pctMark').hidden = !partial;
  $('bar').style.width = (frac * 100).toFixed(3) + '%';
  const pb = $('progBar');
  pb.classList.toggle('bad', partial);
  $('prog').classList.toggle('partial', partial);
  pb.setAttribute('aria-valuenow', String(Math.floor(frac * 100)));
  const [stText, stCls] = stateLine(s);
  const sl = $('stLine');
  sl.textContent = stText;
  sl.className = 'st-line ' + stCls;

  const parts = [t('of', fmtSize(done), fmtSize(s.total)), t('stats.files', s.filesDone + s.filesSkipped, s.filesTotal)];
  if (s.finished) {
    const el = sendingMs(s) / 1000;
    parts.push(t('stats.in', fmtDur(el)));
    if (s.sent > 0 && el > 2) parts.push(t('stats.avg', fmtSize(s.sent / el)));
  } else if (!s.paused && !s.authPaused && uploads.net.ok) {
    const v = speed(s);
    if (v > 0) {
      parts.push(t('stats.speed', fmtSize(v)));
      const left = (s.total - done) / v;
      if (left > 1) parts.push(t('stats.left', fmtDur(left)));
    }
  }
  $('stats').textContent = parts.join(' · ');

  $('btnPause').hidden = $('btnCancel').hidden = !!s.finished;
  // A banner's own button is the one way on; a second "Resume" beside it would be the same action.
  if (uploads.sticky) $('btnPause').hidden = true;
  const bp = $('btnPause');
  bp.textContent = t(s.paused ? 'btn.resume' : 'btn.pause');
  bp.classList.toggle('primary', s.paused);

  let runHtml = '';
  let n = 0;
  const running = held ? s.held : [...s.active].map((j) => ({ j, got: j.off + j.inflight }));
  for (const { j, got } of running) {
    if (n++ >= 6) break;
    const right = j.size >= BIG ? t('of', fmtSize(got), fmtSize(j.size)) : fmtSize(j.size);
    runHtml += row(j.path, right, j.size > 0 ? Math.min(1, got / j.size) : 0);
  }
  if (runHtml !== cache.run) {
    cache.run = runHtml;
    $('runList').innerHTML = runHtml;
  }

  if (s.errors !== cache.errs || s.errors.length !== cache.errN) {
    cache.errs = s.errors;
    cache.errN = s.errors.length;
    const box = $('errBox');
    box.hidden = !s.errors.length;
    if (!s.errors.length) box.open = false;
    $('errSum').textContent = t('sum.err', s.errors.length);
    $('errList').innerHTML = s.errors
      .slice(0, 300)
      .map((j) => row(j.path, fmtSize(j.size) + ' · ' + infoText(j.err), null, 'bad'))
      .join('');
  }
  if (s.done !== cache.dones || s.done.length !== cache.doneN) {
    cache.dones = s.done;
    cache.doneN = s.done.length;
    $('doneBox').hidden = !s.done.length;
    $('doneSum').textContent =
      t('sum.done', s.done.length) + (s.filesSkipped ? t('sum.skipped', s.filesSkipped) + ' ' + tv('already', s.filesSkipped) : '');
    const last = s.done.slice(-60).reverse();
    $('doneList').innerHTML = last
      .map((j) => row(j.savedAs || j.path, (j.skipped ? t('row.already') : '') + fmtSize(j.size), null, j.skipped ? 'skip' : ''))
      .join('');
  }

  const intPct = Math.floor(frac * 100);
  if (s.finished && failed) setTitle(t('title.failed', s.errors.length));
  else setTitle(s.finished ? t('title.done') : (s.paused || s.authPaused ? '⏸ ' : '') + t('title.pct', intPct));
}

export { scheduleRender };
