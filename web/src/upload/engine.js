// The transfer engine: jobs and sessions, planning in batches, the workers and
// their chunk requests, pause/resume/cancel/retry, and the pause while the
// login is lost (the shell raises that; the engine only holds its files).
// Single page thread; every async continuation checks that its session is still current.
import { page } from '../state.js';
import { addView, emit } from '../views.js';
import { api, errInfo, baseHeaders, authLost } from '../api.js';
import { tvKey } from '../i18n.js';
import { wantWake } from '../dom.js';
import { Fifo } from './fifo.js';
import { normPath, hasJunk } from './paths.js';
import { scheduleRender } from './sched.js';
import { CHUNK, BIG, SMALL_WORKERS, PLAN_BATCH, CHUNK_TIMEOUT_MS, READ_FAIL_LIMIT, backoff } from './consts.js';

export function newSession() {
  return {
    keys: new Set(),
    toPlan: [],
    small: new Fifo(),
    big: new Fifo(),
    bigActive: 0,
    smallActive: 0,
    active: new Set(),
    planning: false,
    paused: false,
    authPaused: false,
    total: 0,
    confirmed: 0,
    planned: 0,
    sent: 0,
    filesTotal: 0,
    filesDone: 0,
    filesSkipped: 0,
    errors: [],
    done: [],
    started: 0,
    finished: 0,
    idleMs: 0, // paused, waiting for the PIN, or finished before a retry: not sending
    idleSince: 0,
    shown: null, // {whole, frac}: the bar so far, which never goes back
    samples: [],
    spaceWarned: false,
    held: null, // [{ j, got }] shown while paused
    heldBytes: 0,
    failedBytes: 0,
    sleepers: new Set(),
  };
}

// Engine state read by the view: the current session S and the page-level status.
export const uploads = {
  S: newSession(),
  net: { ok: true, attempt: 0 },
  sticky: null,
  collecting: 0,
  collected: 0,
};

const cur = (s) => s === uploads.S;

function setNet(ok, attempt = 0) {
  if (uploads.net.ok !== ok || uploads.net.attempt !== attempt) {
    uploads.net = { ok, attempt };
    scheduleRender();
  }
}

// A back-off wait that pause, cancel and lost login cut short.
function nap(s, ms) {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      s.sleepers.delete(done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    s.sleepers.add(done);
  });
}
function wakeAll(s) {
  for (const f of [...s.sleepers]) f();
}

function setOff(s, j, o) {
  s.confirmed += o - j.off;
  j.off = o;
}

// Reading the size of a picked file can cost a round trip to the browser
// process each, so big lists are taken in slices of about 25 ms, one task each,
// to keep the page responsive.
const ADD_SLICE = 50;
const ADD_BUDGET_MS = 25;

export function addFiles(list) {
  if (uploads.S.finished) uploads.S = newSession();
  const s = uploads.S;
  if (list.length <= ADD_SLICE) {
    if (addSome(s, list, 0, list.length)) startAdded(s);
    scheduleRender();
    return Promise.resolve();
  }
  return addSliced(s, list);
}

async function addSliced(s, list) {
  uploads.collecting++;
  uploads.collected = 0;
  try {
    for (let i = 0; i < list.length && cur(s); ) {
      const t0 = performance.now();
      let added = 0;
      while (i < list.length && performance.now() - t0 < ADD_BUDGET_MS) {
        const n = Math.min(list.length, i + 20);
        added += addSome(s, list, i, n);
        i = n;
      }
      if (added) startAdded(s);
      uploads.collected = i;
      scheduleRender();
      await new Promise((r) => setTimeout(r, 0));
    }
  } finally {
    uploads.collecting--;
  }
  // Even for a session that was cancelled meanwhile: the current one may have
  // ended its last job while this was running and be waiting to finish.
  pump();
}

function addSome(s, list, from, to) {
  let added = 0;
  for (let i = from; i < to; i++) {
    // A bare File comes from a picker: its relative path (folder picker) or its name.
    const it = list[i];
    const file = it instanceof Blob ? it : it.file;
    const path = normPath((it instanceof Blob ? file.webkitRelativePath : it.path) || file.name);
    if (!path || hasJunk(path)) continue;
    const size = file.size;
    const mtime = Number.isFinite(file.lastModified) ? file.lastModified : 0;
    const k = path + '|' + size + '|' + mtime;
    if (s.keys.has(k)) continue;
    s.keys.add(k);
    s.toPlan.push({
      S: s, file, path, size, mtime,
      off: 0, inflight: 0, state: 'wait', fails: 0, planned: false, needSync: false,
      skipped: false, savedAs: '', err: null, xhr: null,
    });
    s.total += size;
    s.filesTotal++;
    added++;
  }
  return added;
}

function startAdded(s) {
  if (!s.started) s.started = Date.now();
  wantWake(true);
  planLoop(s);
}

export function failJob(s, j, err) {
  if (j.state === 'err') return;
  j.state = 'err';
  j.err = err || { key: 'error' };
  s.total -= j.size;
  s.failedBytes += j.size;
  if (j.planned) {
    s.planned -= j.size;
    s.confirmed -= j.off;
  }
  s.errors.push(j);
  scheduleRender();
}

const transient = (st) => !st || st === 408 || st === 429 || st >= 500;
const planBody = (jobs) => jobs.map((j) => ({ p: j.path, s: j.size, m: j.mtime }));

async function planLoop(s) {
  if (s.planning) return;
  s.planning = true;
  scheduleRender();
  try {
    while (s.toPlan.length && cur(s) && !s.authPaused) {
      const batch = s.toPlan.splice(0, PLAN_BATCH);
      let res = null;
      for (let a = 0; ; a++) {
        try {
          res = await api(page.uploadEndpoints.plan, { method: 'POST', json: planBody(batch) });
          if (!cur(s)) return;
          setNet(true);
          break;
        } catch (e) {
          if (!cur(s)) return;
          const st = e.status || 0;
          if (st === 401) {
            s.toPlan.unshift(...batch);
            return;
          }
          if (!transient(st)) {
            const info = errInfo(e);
            for (const j of batch) failJob(s, j, info);
            break;
          }
          setNet(false, a + 1);
          await nap(s, backoff(a));
          if (!cur(s)) return;
        }
      }
      if (res) applyPlan(s, batch, res);
      pump();
    }
  } finally {
    s.planning = false;
    if (cur(s)) pump();
  }
}

function applyPlan(s, batch, res) {
  const items = Array.isArray(res.items) ? res.items : [];
  batch.forEach((j, i) => {
    const it = items[i];
    if (!it || typeof it !== 'object') return failJob(s, j, { key: 'error' });
    if (it.err || it.code) return failJob(s, j, { code: it.code, msg: it.err });
    j.planned = true;
    s.planned += j.size;
    if (it.skip) {
      setOff(s, j, j.size);
      j.state = 'skip';
      j.skipped = true;
      s.filesSkipped++;
      s.done.push(j);
    } else {
      setOff(s, j, Math.min(j.size, Math.max(0, Number(it.o) || 0)));
      (j.size >= BIG ? s.big : s.small).push(j);
    }
  });
  const free = typeof res.free === 'number' ? res.free : -1;
  if (free >= 0 && !s.spaceWarned && s.planned - s.confirmed > free) {
    s.spaceWarned = true;
    uploads.sticky = { kind: 'space', need: s.planned - s.confirmed, free, cls: 'warn', btn: 'btn.continueAnyway' };
    stopAll(s);
  }
  scheduleRender();
}

export function pump() {
  const s = uploads.S;
  if (!s.paused && !s.authPaused) {
    if (!s.bigActive && s.big.size) {
      s.bigActive++;
      runJob(s, s.big.take(), true);
    }
    while (s.smallActive < SMALL_WORKERS && s.small.size) {
      s.smallActive++;
      runJob(s, s.small.take(), false);
    }
  }
  checkFinished(s);
  scheduleRender();
}

function checkFinished(s) {
  if (!s.filesTotal || s.finished || s.paused || s.authPaused) return;
  if (s.planning || s.toPlan.length || s.small.size || s.big.size || s.active.size || uploads.collecting) return;
  s.finished = Date.now();
  wantWake(false);
  emit('uploadsFinished');
}

const stopErr = (kind, info) => Object.assign(new Error(kind), { kind, info });
// A file retried after it could not be read was changed or deleted since it
// was chosen: only choosing it again can send it.
const readErrKey = (j) => (j.retried ? tvKey('chooseAgain') : tvKey('readErr'));

// Time spent not sending counts neither in "Took" nor in the average.
function idleFrom(s, now = Date.now()) {
  if (!s.idleSince) s.idleSince = now;
}
function idleTo(s, now = Date.now()) {
  if (s.idleSince) s.idleMs += now - s.idleSince;
  s.idleSince = 0;
}
export const sendingMs = (s) => Math.max(0, s.finished - s.started - s.idleMs);

async function runJob(s, j, big) {
  j.state = 'up';
  s.active.add(j);
  let retry = 0;
  let stop = '';
  let err = null;
  try {
    for (;;) {
      if (!cur(s)) { stop = 'cancel'; break; }
      if (s.paused || s.authPaused) { stop = 'pause'; break; }
      try {
        const fin = await step(s, j);
        retry = 0;
        if (fin) { stop = 'done'; break; }
      } catch (e) {
        if (e.kind) { stop = e.kind; err = e.info; break; }
        const st = e.status || 0;
        // A resync's 401 went through api(), which raised it already; a chunk
        // is the engine's own request, so the shell hears of it here.
        if (st === 401) { authLost(); stop = 'pause'; break; }
        if (!transient(st)) { stop = 'fail'; err = e.info || errInfo(e); break; }
        j.needSync = true;
        retry++;
        setNet(false, retry);
        await nap(s, backoff(retry - 1));
      }
    }
  } catch (e) {
    stop = 'fail';
    err = { key: 'error' };
  }
  j.xhr = null;
  j.inflight = 0;
  s.active.delete(j);
  if (stop === 'done') {
    j.state = 'done';
    s.filesDone++;
    s.done.push(j);
  } else if (stop === 'pause' || stop === 'disk') {
    j.state = 'wait';
    j.needSync = true;
    (big ? s.big : s.small).pushFront(j);
    if (stop === 'disk' && cur(s)) {
      uploads.sticky = { kind: 'disk', err, cls: 'err', btn: 'btn.resume' };
      stopAll(s);
    }
  } else if (stop !== 'cancel') {
    failJob(s, j, err);
  }
  if (big) s.bigActive--;
  else s.smallActive--;
  if (cur(s)) pump();
}

// One planning resync or one chunk. Resolves true when the file is complete.
async function step(s, j) {
  if (j.needSync) {
    const res = await api(page.uploadEndpoints.plan, { method: 'POST', json: planBody([j]) }).catch((e) => {
      throw Object.assign(e, { info: errInfo(e) });
    });
    if (!cur(s)) throw stopErr('cancel');
    // Pause could not abort this request; it must not be followed by a chunk.
    if (s.paused || s.authPaused) throw stopErr('pause');
    const it = (Array.isArray(res.items) && res.items[0]) || null;
    if (!it || it.err || it.code) throw stopErr('fatal', it ? { code: it.code, msg: it.err } : { key: 'error' });
    j.needSync = false;
    setNet(true);
    if (it.skip) {
      setOff(s, j, j.size);
      return true;
    }
    setOff(s, j, Math.min(j.size, Math.max(0, Number(it.o) || 0)));
  }
  if (j.fails >= READ_FAIL_LIMIT) throw stopErr('fatal', { key: readErrKey(j) });
  const o = j.off;
  const end = Math.min(j.size, o + CHUNK);
  // A file cut below this chunk would be sent short, and the program would wait
  // for the missing bytes; its last byte tells at once.
  if (end > o && !(await readable(j, end - 1, end))) throw stopErr('fatal', { key: readErrKey(j) });
  if (!cur(s)) throw stopErr('cancel');
  if (s.paused || s.authPaused) throw stopErr('pause');
  const r = await sendChunk(s, j, o, end);
  j.inflight = 0;
  const b = r.body && typeof r.body === 'object' ? r.body : {};
  if (r.status === 200) {
    j.fails = 0;
    setNet(true);
    s.sent += end - o;
    if (b.done) {
      setOff(s, j, j.size);
      j.savedAs = typeof b.name === 'string' ? b.name : '';
      return true;
    }
    if (typeof b.offset === 'number' && b.offset >= 0 && b.offset <= j.size) setOff(s, j, b.offset);
    else j.needSync = true;
    return false;
  }
  if (r.status === 409 && typeof b.offset === 'number' && b.offset >= 0 && b.offset <= j.size) {
    setOff(s, j, b.offset);
    return false;
  }
  const info = { code: b.code, args: Array.isArray(b.args) ? b.args : [], msg: b.error, status: r.status };
  if (r.status === 507) throw stopErr('disk', b.error || b.code ? info : null);
  throw Object.assign(new Error('chunk'), { status: r.status, info });
}

// WebKit and Firefox may go on reading a file that changed after it was
// picked: a cut file reads short (WebKit pads arrayBuffer() with zeros, so the
// bytes are counted off a stream) and WebKit reports the new date. So the whole
// chunk must arrive, and the file still carry the size and date picked.
async function readable(j, o, end) {
  const f = j.file;
  if (f.size !== j.size || (Number.isFinite(f.lastModified) && f.lastModified !== j.mtime)) return false;
  if (end <= o) return true;
  const part = f.slice(o, end);
  try {
    if (typeof part.stream !== 'function') return (await part.arrayBuffer()).byteLength === end - o;
    const r = part.stream().getReader();
    let n = 0;
    for (let c = await r.read(); !c.done; c = await r.read()) n += c.value.byteLength;
    return n === end - o;
  } catch {
    return false;
  }
}

function sendChunk(s, j, o, end) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    j.xhr = xhr;
    let progressed = false;
    // A chunk whose file can no longer be read fails the same way as a lost
    // connection; reading it tells the two apart.
    const noAnswer = () => {
      if (end > o && !progressed) j.fails++;
      readable(j, o, end).then((ok) =>
        reject(ok ? Object.assign(new Error('no answer'), { status: 0, info: { net: true } }) : stopErr('fatal', { key: readErrKey(j) })),
      );
    };
    const q = new URLSearchParams({ p: j.path, s: String(j.size), m: String(j.mtime), o: String(o) });
    try {
      xhr.open('POST', page.uploadEndpoints.up + '?' + q.toString());
      xhr.timeout = CHUNK_TIMEOUT_MS;
      for (const [k, v] of Object.entries(baseHeaders())) xhr.setRequestHeader(k, v);
      xhr.upload.onprogress = (e) => {
        const n = Math.min(e.loaded, end - o);
        if (n > 0) progressed = true;
        j.inflight = n;
        scheduleRender();
      };
      xhr.onload = () => {
        let body = null;
        try {
          body = JSON.parse(xhr.responseText);
        } catch {
          body = null;
        }
        resolve({ status: xhr.status, body });
      };
      xhr.onerror = noAnswer;
      xhr.ontimeout = noAnswer;
      xhr.onabort = () => reject(stopErr(cur(s) ? 'pause' : 'cancel'));
      xhr.send(j.file.slice(o, end));
    } catch {
      noAnswer();
    }
  });
}

// What the running files showed when a pause stopped them: the view keeps
// showing it until they run again, instead of dropping their unconfirmed bytes.
function holdShown(s) {
  s.held = [...s.active].map((j) => ({ j, got: j.off + j.inflight }));
  s.heldBytes = [...s.active].reduce((n, j) => n + j.inflight, 0);
}

function abortRunning(s) {
  for (const j of s.active) if (j.xhr) j.xhr.abort();
  wakeAll(s);
}

// Pauses the session on behalf of a banner (space or disk).
function stopAll(s) {
  s.paused = true;
  idleFrom(s);
  if (!s.held) holdShown(s);
  abortRunning(s);
  wantWake(false);
  scheduleRender();
}

export function pauseAll() {
  stopAll(uploads.S);
}

export function resumeAll() {
  const s = uploads.S;
  s.paused = false;
  if (!s.authPaused) {
    s.held = null;
    idleTo(s);
  }
  uploads.sticky = null;
  wantWake(true);
  planLoop(s);
  pump();
}

export function cancelAll(ask) {
  if (!ask(tvKey('cancelQ'))) return;
  const old = uploads.S;
  uploads.S = newSession();
  uploads.sticky = null;
  abortRunning(old);
  wantWake(false);
  scheduleRender();
}

export function retryErrors() {
  const s = uploads.S;
  if (!s.errors.length) return;
  if (s.finished) idleFrom(s, s.finished);
  idleTo(s);
  s.finished = 0;
  for (const j of s.errors) {
    j.retried = true;
    j.state = 'wait';
    j.err = null;
    j.fails = 0;
    j.off = 0;
    j.planned = false;
    j.needSync = false;
    s.total += j.size;
    s.failedBytes -= j.size;
    s.toPlan.push(j);
  }
  s.errors = [];
  if (s.paused) resumeAll();
  else {
    wantWake(true);
    planLoop(s);
  }
  scheduleRender();
}

function pauseForLogin() {
  const s = uploads.S;
  if (s.authPaused) return;
  s.authPaused = true;
  idleFrom(s);
  if (!s.held) holdShown(s);
  abortRunning(s);
  scheduleRender();
}

// After a new login: continue from the server's offsets.
function resumeAfterLogin() {
  const s = uploads.S;
  if (!s.authPaused) return;
  s.authPaused = false;
  if (!s.paused) {
    s.held = null;
    idleTo(s);
  }
  wantWake(true);
  planLoop(s);
  pump();
}

addView({ name: 'uploadEngine', authLost: pauseForLogin, authRestored: resumeAfterLogin });

export const busy = () => uploads.S.filesTotal > 0 && !uploads.S.finished;

// Once a second: speed samples over the last 8 s.
export function tickSpeed(now = Date.now()) {
  const s = uploads.S;
  if (s.filesTotal && !s.paused && !s.authPaused && !s.finished) {
    let bytes = s.sent;
    for (const j of s.active) bytes += j.inflight;
    s.samples.push([now, bytes]);
    if (s.samples.length > 8) s.samples.shift();
  } else s.samples = [];
}

export function speed(s = uploads.S) {
  const a = s.samples;
  if (a.length < 3) return 0;
  const dt = (a[a.length - 1][0] - a[0][0]) / 1000;
  if (dt <= 0) return 0;
  return Math.max(0, (a[a.length - 1][1] - a[0][1]) / dt);
}
