// The text pad's rules without the page: applying server states, what a failed
// send or wait leads to, the size limit, the status line and the link list.
// Pure apart from the clock passed in; the pad (pad.js) does the I/O.

export const TEXT_MAX = 262144;
export const SEND_DELAY = 300; // after the first keystroke of a burst
export const RATE_RETRY = 1500;
export const QUICK_ANSWER = 1000; // an unchanged answer sooner than this was not held

export function newTX(cid) {
  return {
    cid,
    epoch: '',
    rev: 0,
    seq: -1,
    base: '', // the text known to be on the server
    st: null,
    max: TEXT_MAX,
    gen: 0,
    ac: null,
    on: false,
    timer: 0,
    pushing: false,
    pushT: 0,
    sending: null, // the text of the running (or last) send
    fails: 0,
    off: false,
    err: null,
    flash: null, // { spec, bad, until }
    unsent: null,
    unsentAt: 0,
    undo: null, // { text, key }
    composing: false,
    saving: false,
    keepBusy: false,
    linkSig: '',
    histSig: '',
  };
}

// Up to 10 random base-36 characters, then the time in base 36.
export function makeCid(rand = Math.random, now = Date.now()) {
  return rand().toString(36).slice(2, 12) + now.toString(36);
}

// Takes a server state into tx. Returns null when the state is ignored (no
// revision, or an older answer of this epoch arriving late); otherwise
// { put, cancel, rebased }: put is the text for the field (null: leave the
// field), cancel says a pending send is to be dropped, rebased that unsent
// edits now sit on the new state and are to be sent. field is the field's text now.
export function applyState(tx, st, field, { composing = false, now = 0 } = {}) {
  if (!st || typeof st.rev !== 'number') return null;
  const epoch = typeof st.epoch === 'string' ? st.epoch : '';
  const seq = typeof st.seq === 'number' ? st.seq : 0;
  if (epoch === tx.epoch && seq < tx.seq) return null;
  const changed = epoch !== tx.epoch || st.rev !== tx.rev;
  const text = typeof st.text === 'string' ? st.text : '';
  tx.epoch = epoch;
  tx.seq = seq;
  tx.rev = st.rev;
  tx.st = st;
  if (typeof st.max === 'number' && st.max > 0) tx.max = st.max;
  const out = { put: null, cancel: false, rebased: false };
  if (!changed) return out;
  const ours = (st.cid && st.cid === tx.cid) || (tx.sending !== null && text === tx.sending);
  if (!ours && field !== tx.base && text === tx.base) {
    // The server holds the very text our edits started from (a restart that
    // kept it, under a new epoch): nothing to resolve, the edits go on top.
    tx.base = text;
    out.rebased = true;
    return out;
  }
  if (!ours) {
    if (field !== text) {
      if (field !== tx.base) {
        tx.unsent = field;
        tx.unsentAt = now;
      }
      if (!composing) out.put = text;
    }
    out.cancel = true;
    tx.undo = null;
    tx.err = null;
  }
  tx.base = text;
  return out;
}

// After a 409 whose state was applied: keep the text this send carried unless
// it is what the server has, the field still holds it (it will be sent again
// on top of the new state), or a newer text was kept since the send began.
export function keepLost(tx, sent, stateText, field) {
  if (sent === stateText || field === sent) return false;
  if (tx.unsent !== null && tx.unsentAt >= tx.pushT) return false;
  return true;
}

// What a failed send leads to. fails is the count before this failure.
//   stop: no further send until the user types; auth: the login is gone;
//   retry: ms until the next try; err: the error to show.
export function sendFailure(status, hasState, fails) {
  if (!status) return { off: true, fails: fails + 1, retry: Math.min(8000, 700 * (fails + 1)) };
  if (status === 409 && hasState) return { conflict: true, retry: SEND_DELAY };
  if (status === 401) return { stop: true, auth: true };
  if (status === 429) return { retry: RATE_RETRY };
  return { stop: true, showErr: true };
}

// The pause before the next wait: an answer that came back at once without a
// change means the server did not hold it (too many waiters): poll gently.
export function pauseAfterAnswer(seqBefore, seqAfter, elapsedMs) {
  return seqAfter === seqBefore && elapsedMs < QUICK_ANSWER ? QUICK_ANSWER : 0;
}

// After a failed wait; fails counts this failure too.
export function pauseAfterFailure(fails) {
  return Math.min(5000, 600 * fails);
}
export const offlineAfterFailures = (fails) => fails >= 2;

export function utf8Bytes(s) {
  try {
    return new TextEncoder().encode(s).length;
  } catch {
    return s.length * 2;
  }
}

// Counting bytes only when the text might be over: a UTF-16 unit is at most 3 bytes.
export function tooBig(text, max) {
  if (text.length * 3 <= max) return false;
  return utf8Bytes(text) > max;
}

// Characters as a person counts them: a surrogate pair is one.
export function charCount(s) {
  let n = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length) {
      const d = s.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) i++;
    }
    n++;
  }
  return n;
}

// The status line: [spec, class].
export function statusLine(tx, field) {
  const dirty = field !== tx.base;
  if (tx.flash) return [tx.flash.spec, tx.flash.bad ? 'bad' : ''];
  if (tx.err) return [tx.err, 'bad'];
  if (tx.off) return [dirty ? 'tx.st.off' : 'tx.st.offIdle', 'warn'];
  if (dirty || tx.pushing) return ['tx.st.send', 'busy'];
  if (field && tx.st) return ['tx.st.sync', 'ok'];
  return [null, ''];
}

const LINK_RE = /https?:\/\/[^\s<>"'`]+/g;
const TRAIL = '.,;:!?…»”’)]}';

// The web addresses in the text, each once, in order of appearance.
export function extractLinks(text, limit = 20) {
  const out = [];
  const seen = new Set();
  const src = text.slice(0, 60000);
  let n = 0;
  for (const m of src.matchAll(LINK_RE)) {
    if (n++ >= limit) break;
    const s = m[0];
    let end = s.length;
    while (end > 0 && TRAIL.includes(s[end - 1])) end--;
    let link = s.slice(0, end);
    if (link.includes('(') && s[end] === ')') link += ')';
    let u;
    try {
      u = new URL(link);
    } catch {
      continue;
    }
    if (!u.host || (u.protocol !== 'http:' && u.protocol !== 'https:')) continue;
    if (seen.has(link)) continue;
    seen.add(link);
    out.push(link);
  }
  return out;
}
