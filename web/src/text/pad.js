// The text card: one shared text field for every open page. Waits for changes
// with a long poll, sends edits while the user types, and keeps a text that
// lost a race under a "restore" link. The rules live in logic.js.
import { page } from '../state.js';
import { api, errInfo } from '../api.js';
import { t } from '../i18n.js';
import { $, setT, sleep, setPeerOff, touchScreen } from '../dom.js';
import { isoText } from '../format.js';
import { addView, emit } from '../views.js';
import {
  newTX, makeCid, applyState, keepLost, sendFailure, pauseAfterAnswer, pauseAfterFailure, offlineAfterFailures,
  tooBig, charCount, statusLine, extractLinks, SEND_DELAY,
} from './logic.js';

export const TX = newTX(makeCid());
const textField = () => $('txField');
const dirty = () => textField().value !== TX.base;

function hhmm(ms) {
  try {
    return new Intl.DateTimeFormat(page.lang === 'ru' ? 'ru-RU' : 'en-GB', { hour: '2-digit', minute: '2-digit' }).format(new Date(ms));
  } catch {
    return '';
  }
}

let flashTimer = 0;
function flash(spec, bad = false, ms = 2800) {
  TX.flash = { spec, bad };
  clearTimeout(flashTimer);
  flashTimer = setTimeout(() => {
    TX.flash = null;
    txRender();
  }, ms);
  txRender();
}

// Applies a state; the field follows unless a composition is open.
export function txApply(st) {
  const f = textField();
  const r = applyState(TX, st, f.value, { composing: TX.composing, now: Date.now() });
  if (!r) return false;
  if (r.put !== null) {
    const a = f.selectionStart;
    const b = f.selectionEnd;
    f.value = r.put;
    if (document.activeElement === f) {
      const n = r.put.length;
      f.setSelectionRange(Math.min(a, n), Math.min(b, n));
    }
    grow();
  }
  if (r.cancel) {
    clearTimeout(TX.timer);
    TX.timer = 0;
  }
  if (r.rebased) txSchedule();
  txRender();
  return true;
}

const abortWait = () => {
  if (TX.ac) TX.ac.abort();
  TX.ac = null;
};

async function txLoop(gen) {
  let plain = true;
  while (TX.on && gen === TX.gen) {
    const ac = new AbortController();
    TX.ac = ac;
    const seq0 = TX.seq;
    const t0 = Date.now();
    const url = plain ? '/api/text' : `/api/text?wait=1&seq=${TX.seq}&e=${encodeURIComponent(TX.epoch)}`;
    try {
      const st = await api(url, { signal: ac.signal });
      if (gen !== TX.gen) return;
      plain = false;
      txApply(st);
      const wasOff = TX.off;
      TX.off = false;
      TX.fails = 0;
      if (wasOff) {
        txRender();
        if (dirty()) txPush();
      }
      const pause = pauseAfterAnswer(seq0, TX.seq, Date.now() - t0);
      if (pause) await sleep(pause);
    } catch (e) {
      // A 401 has stopped the pad already (authLost), which also ends this loop.
      if (gen !== TX.gen) return;
      TX.fails++;
      plain = true;
      if (offlineAfterFailures(TX.fails)) TX.off = true;
      txRender();
      await sleep(pauseAfterFailure(TX.fails));
    }
  }
}

export function txStart() {
  TX.on = true;
  TX.gen++;
  abortWait();
  if (document.visibilityState === 'hidden') return;
  txLoop(TX.gen);
}

export function txStop() {
  TX.on = false;
  TX.gen++;
  abortWait();
}

export function txSchedule(delay = SEND_DELAY) {
  if (TX.timer) return;
  TX.timer = setTimeout(() => {
    TX.timer = 0;
    txPush();
  }, delay);
}

export async function txPush() {
  clearTimeout(TX.timer);
  TX.timer = 0;
  if (TX.pushing || TX.composing) return;
  const text = textField().value;
  if (text === TX.base) {
    txRender();
    return;
  }
  if (tooBig(text, TX.max)) {
    TX.err = { key: 'tx.tooBig', args: [Math.round(TX.max / 1024)] };
    txRender();
    return;
  }
  TX.pushing = true;
  TX.pushT = Date.now();
  TX.sending = text;
  txRender();
  let next = SEND_DELAY;
  let stop = false;
  try {
    const st = await api('/api/text/set', { method: 'POST', json: { text, base: TX.rev, epoch: TX.epoch, cid: TX.cid } });
    TX.off = false;
    TX.fails = 0;
    TX.err = null;
    txApply(st);
  } catch (e) {
    const state = e && e.data && e.data.state;
    const o = sendFailure(e && e.status, !!state, TX.fails);
    if (o.conflict) {
      TX.off = false;
      txApply(state);
      if (keepLost(TX, text, typeof state.text === 'string' ? state.text : '', textField().value)) {
        TX.unsent = text;
        TX.unsentAt = Date.now();
      }
    } else if (o.auth) {
      stop = true; // authLost has stopped the pad
    } else if (o.stop) {
      stop = true;
      TX.err = errInfo(e);
    } else if (o.off) {
      TX.off = true;
      TX.fails = o.fails;
    }
    if (o.retry) next = o.retry;
  } finally {
    TX.pushing = false;
    // Only a send in flight can be recognised by its text; later the same
    // text from another device is theirs.
    TX.sending = null;
  }
  if (!stop && dirty()) txSchedule(next);
  txRender();
}

// Waits for a running send, sends what is left, and tells whether the server has the field's text.
export async function txFlush() {
  for (let i = 0; i < 100 && TX.pushing; i++) await sleep(50);
  if (dirty()) await txPush();
  return !dirty();
}

export function txReplace(text, undoKey) {
  const f = textField();
  const old = f.value;
  f.value = text;
  TX.err = null;
  TX.undo = old && undoKey ? { text: old, key: undoKey } : null;
  grow();
  txPush();
  txRender();
}

async function txCopy() {
  const f = textField();
  try {
    if (window.isSecureContext && navigator.clipboard && navigator.clipboard.writeText) {
      await navigator.clipboard.writeText(f.value);
    } else {
      f.focus();
      f.select();
      if (!document.execCommand('copy')) throw new Error('copy refused');
    }
    flash('tx.copied', false, 2200);
  } catch {
    f.focus();
    f.select();
    flash(touchScreen() ? 'tx.copyTouch' : 'tx.copyHint', false, 6000);
  }
}

async function txPaste() {
  const f = textField();
  if (window.isSecureContext && navigator.clipboard && navigator.clipboard.readText) {
    try {
      const s = await navigator.clipboard.readText();
      if (!s) flash('tx.clipEmpty');
      else txReplace(s, 'tx.replaced');
      return;
    } catch {
      /* refused: fall back to the keyboard */
    }
  }
  f.focus();
  f.select();
  flash(touchScreen() ? 'tx.pasteTouch' : 'tx.pasteHint', false, 7000);
}

async function txSave() {
  if (TX.saving) return;
  TX.saving = true;
  txRender();
  try {
    if (!(await txFlush())) {
      flash(TX.err || 'tx.st.off', true);
      return;
    }
    const r = await api('/api/text/save', { method: 'POST', json: {} });
    const name = typeof r.name === 'string' ? r.name : '';
    flash({ key: page.isHostView ? 'h.txSaved' : 'c.txSaved', args: [isoText(name)] }, false, 6000);
    if (!page.isHostView) emit('textSaved');
  } catch (e) {
    if (e && e.status === 401) return; // the PIN screen takes over
    flash(errInfo(e), true, 5000);
  } finally {
    TX.saving = false;
    txRender();
  }
}

export async function txRestore(id) {
  await txFlush();
  const before = textField().value;
  try {
    const st = await api('/api/text/set', { method: 'POST', json: { restore: id, base: TX.rev, epoch: TX.epoch, cid: TX.cid } });
    if (txApply(st)) {
      const text = typeof st.text === 'string' ? st.text : '';
      textField().value = text;
      TX.base = text;
      TX.undo = before && before !== text ? { text: before, key: 'tx.replaced' } : null;
      grow();
      txRender();
    }
  } catch (e) {
    if (e && e.status === 401) return;
    const state = e && e.data && e.data.state;
    if (state) txApply(state);
    flash(e.status === 409 && state ? 'tx.changedRetry' : errInfo(e), true);
  }
}

async function histClear() {
  try {
    txApply(await api('/api/text/history/clear', { method: 'POST', json: {} }));
  } catch (e) {
    if (e && e.status === 401) return;
    flash(errInfo(e), true);
  }
}

async function keepSwitch() {
  const box = $('txKeep');
  const on = box.checked;
  TX.keepBusy = true;
  try {
    txApply(await api('/api/host/text/keep', { method: 'POST', json: { on } }));
  } catch (e) {
    box.checked = !on;
    flash(errInfo(e), true);
  } finally {
    TX.keepBusy = false;
    txRender();
  }
}

// Natural height when the text fits; else the text's height, at most 60 % of the window.
function grow() {
  const f = textField();
  f.style.height = '';
  if (!f.value) return;
  const natural = f.clientHeight;
  if (f.scrollHeight <= natural) return;
  f.style.height = Math.min(f.scrollHeight + 4, Math.round(window.innerHeight * 0.6)) + 'px';
}

function renderLinks(text) {
  const links = extractLinks(text);
  const sig = links.join('\n');
  if (sig === TX.linkSig) return;
  TX.linkSig = sig;
  const ul = $('txLinkList');
  ul.replaceChildren(
    ...links.map((href) => {
      const li = document.createElement('li');
      const a = document.createElement('a');
      a.href = href;
      a.target = '_blank';
      a.rel = 'noopener noreferrer';
      a.textContent = href;
      li.append(a);
      return li;
    }),
  );
  $('txLinks').hidden = !links.length;
}

function renderHist(hist) {
  const sig = page.lang + '|' + hist.map((h) => h.id).join(',');
  const box = $('txHist');
  if (sig === TX.histSig) return;
  TX.histSig = sig;
  box.hidden = !hist.length;
  if (!hist.length) box.open = false;
  $('txHistSum').textContent = t('tx.hist', hist.length);
  $('txHistList').replaceChildren(
    ...hist.map((h) => {
      const li = document.createElement('li');
      li.className = 'tx-h';
      const body = document.createElement('div');
      const pv = document.createElement('div');
      pv.className = 'tx-h-pv';
      pv.textContent = pv.title = String(h.preview ?? '');
      const meta = document.createElement('div');
      meta.className = 'tx-h-meta muted';
      const bits = [];
      if (h.from) bits.push(String(h.from));
      if (h.at) bits.push(hhmm(h.at));
      bits.push(t('tx.chars', Number(h.n) || 0));
      meta.textContent = bits.join(' · ');
      body.append(pv, meta);
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'btn small';
      b.textContent = t('tx.histRestore');
      b.addEventListener('click', () => txRestore(h.id));
      li.append(body, b);
      return li;
    }),
  );
}

export function txRender() {
  const f = textField();
  if (!f) return;
  const text = f.value;
  const st = TX.st;
  f.placeholder = t('tx.ph');
  setT('txFrom', st && st.text ? { key: 'tx.from', args: [st.from || '?', st.at ? hhmm(st.at) : ''] } : null);
  $('txChars').textContent = text ? t('tx.chars', charCount(text)) : '';
  setPeerOff('text', TX.off && TX.on);
  const [spec, cls] = statusLine(TX, text);
  setT('txStatus', spec);
  $('txStatus').className = 'tx-st ' + cls;
  $('txCopy').disabled = !text;
  $('txClear').disabled = !text;
  $('txSave').disabled = !text || TX.saving;
  $('txUnsent').hidden = TX.unsent === null;
  $('txUndo').hidden = !TX.undo;
  if (TX.undo) setT('txUndoMsg', TX.undo.key);
  renderLinks(text);
  renderHist(st && Array.isArray(st.hist) ? st.hist : []);
  setT('txMem', st && st.keep ? 'tx.memKeep' : 'tx.mem');
  $('txKeepRow').hidden = !page.isHostView;
  if (!TX.keepBusy) $('txKeep').checked = !!(st && st.keep);
}

let built = false;
export function initText() {
  if (built) return;
  built = true;
  const f = textField();
  f.addEventListener('input', (e) => {
    TX.err = null;
    TX.undo = null;
    if (!TX.composing && !e.isComposing) txSchedule();
    grow();
    txRender();
  });
  f.addEventListener('compositionstart', () => {
    TX.composing = true;
  });
  f.addEventListener('compositionend', () => {
    TX.composing = false;
    txSchedule();
  });
  f.addEventListener('blur', () => {
    if (dirty()) txPush();
  });
  $('txCopy').addEventListener('click', txCopy);
  $('txPaste').addEventListener('click', txPaste);
  $('txClear').addEventListener('click', () => {
    txReplace('', 'tx.cleared');
    f.focus();
  });
  $('txSave').addEventListener('click', txSave);
  $('txUndoBtn').addEventListener('click', () => {
    const u = TX.undo;
    if (u) txReplace(u.text, null);
  });
  $('txUnsentBtn').addEventListener('click', () => {
    const s = TX.unsent;
    TX.unsent = null;
    if (s !== null) txReplace(s, 'tx.replaced');
  });
  $('txUnsentX').addEventListener('click', () => {
    TX.unsent = null;
    txRender();
  });
  $('txHistClear').addEventListener('click', histClear);
  $('txKeep').addEventListener('change', keepSwitch);
  // A background tab keeps no request open; coming back fetches the state at once.
  document.addEventListener('visibilitychange', () => {
    if (!TX.on) return;
    if (document.visibilityState === 'hidden') {
      TX.gen++;
      abortWait();
    } else txStart();
  });
  window.addEventListener('pageshow', (e) => {
    if (e.persisted && TX.on) txStart();
  });
  txRender();
}

addView({
  name: 'text',
  enterSend() {
    initText();
    txStart();
  },
  startHost() {
    $('hostTextSlot').append($('textCard'));
    initText();
    txStart();
  },
  authLost: txStop,
  lang() {
    TX.histSig = '';
    txRender();
  },
});
