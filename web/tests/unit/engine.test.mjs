import { test } from 'node:test';
import assert from 'node:assert/strict';

// The engine and the send box run here against stand-ins for the few browser
// pieces they touch: elements by id, fetch for planning, XMLHttpRequest for chunks.
const els = new Map();
const el = (id) => {
  if (!els.has(id)) els.set(id, { id, textContent: '', innerHTML: '', hidden: false, open: false, className: '', style: {}, classList: { toggle() {} }, setAttribute() {} });
  return els.get(id);
};
globalThis.document = {
  title: '',
  visibilityState: 'visible',
  body: { classList: { toggle() {} } },
  addEventListener() {},
  getElementById: el,
  querySelector: () => ({ id: 'v-send' }),
};
if (typeof globalThis.navigator === 'undefined') globalThis.navigator = {};
globalThis.requestAnimationFrame = () => 0; // renders happen only where a test calls them
const alerts = [];
globalThis.alert = (m) => alerts.push(m);

// Planning requests wait until the test answers them.
const plans = [];
globalThis.fetch = (path, init) =>
  new Promise((resolve) => {
    const items = JSON.parse(init.body);
    plans.push({ path, items, answer: (res) => resolve(new Response(JSON.stringify(res), { status: 200 })) });
  });

// Chunk requests likewise; abort() behaves like the browser's.
const xhrs = [];
globalThis.XMLHttpRequest = class {
  constructor() {
    this.upload = {};
    this.over = false;
    xhrs.push(this);
  }
  open(method, url) {
    this.url = url;
  }
  setRequestHeader() {}
  send(body) {
    this.body = body;
  }
  abort() {
    if (this.over) return;
    this.over = true;
    this.onabort();
  }
  reply(status, body) {
    this.over = true;
    this.status = status;
    this.responseText = JSON.stringify(body);
    this.onload();
  }
};

const { uploads, addFiles, pauseAll, resumeAll, cancelAll, retryErrors } = await import('../../src/upload/engine.js');
// A lost login reaches the engine the way the page raises it: through the api layer's event.
const { authLost, authRestored } = await import('../../src/api.js');
const { renderUpload } = await import('../../src/upload/view.js');
const { collectDrop } = await import('../../src/upload/drop.js');
const { addView } = await import('../../src/views.js');

// Lets every pending continuation run until cond holds; no clocks involved.
async function until(cond, what) {
  for (let i = 0; i < 2000; i++) {
    if (cond()) return;
    await new Promise((r) => setImmediate(r));
  }
  assert.fail('never happened: ' + what);
}
async function nextPlan() {
  await until(() => plans.length, 'a planning request');
  return plans.shift();
}
const pending = () => xhrs.filter((x) => !x.over);
async function finishUploads(n) {
  await until(() => pending().length === n, n + ' chunk requests');
  for (const x of pending()) x.reply(200, { done: true, offset: 0 });
}

// Each test starts from an empty session, whatever an earlier one left behind.
function fresh() {
  cancelAll(() => true);
  plans.length = 0;
}

const file = (name, size = 10) => ({ file: new File(['x'.repeat(size)], name, { lastModified: 1000 }), path: name });

test('the Done and Failed lists show the session they belong to', async () => {
  fresh();
  // Three files sent, then the same three again: the server has them all.
  const three = ['a.txt', 'b.txt', 'c.txt'].map((n) => file(n));
  addFiles(three);
  (await nextPlan()).answer({ items: three.map(() => ({ o: 0 })) });
  await finishUploads(3);
  await until(() => uploads.S.finished, 'first session finished');
  renderUpload();
  assert.equal(el('doneSum').textContent, 'Done: 3 files');
  assert.doesNotMatch(el('doneList').innerHTML, /already there/);

  const first = uploads.S;
  addFiles(three);
  assert.notEqual(uploads.S, first);
  (await nextPlan()).answer({ items: three.map(() => ({ skip: true })) });
  await until(() => uploads.S.finished, 'second session finished');
  renderUpload();
  assert.match(el('doneSum').textContent, /^Done: 3 files · 3 of them were already on the computer$/);
  assert.equal(el('doneList').innerHTML.match(/already there/g)?.length, 3);

  // One failed file, then Cancel, then another file that fails too.
  addFiles([file('bad-old.txt'), file('slow.txt')]);
  (await nextPlan()).answer({ items: [{ err: 'old failure' }, { o: 0 }] });
  await until(() => pending().length === 1, 'slow.txt under way');
  renderUpload();
  assert.match(el('errList').innerHTML, /bad-old\.txt/);
  cancelAll(() => true);
  addFiles([file('bad-new.txt')]);
  (await nextPlan()).answer({ items: [{ err: 'new failure' }] });
  await until(() => uploads.S.finished, 'session after cancel finished');
  renderUpload();
  assert.match(el('errList').innerHTML, /bad-new\.txt.*new failure/);
  assert.doesNotMatch(el('errList').innerHTML, /bad-old/);

  // A retry that fails again, with another reason, before the next frame.
  retryErrors();
  (await nextPlan()).answer({ items: [{ err: 'second failure' }] });
  await until(() => uploads.S.finished, 'retry finished');
  renderUpload();
  assert.match(el('errList').innerHTML, /second failure/);
  assert.doesNotMatch(el('errList').innerHTML, /new failure/);
});

test('pause or a lost login during an offset resync sends nothing until resumed', async () => {
  fresh();
  const ways = {
    pause: [pauseAll, resumeAll],
    login: [authLost, authRestored],
  };
  for (const [how, [stop, go]] of Object.entries(ways)) {
    addFiles([file(how + '.bin', 100)]);
    const s = uploads.S;
    (await nextPlan()).answer({ items: [{ o: 0 }] });
    await until(() => pending().length === 1, how + ': first chunk');
    // A pause aborts the chunk; the job then has to ask for its offset again.
    pauseAll();
    await until(() => !s.active.size, how + ': job stopped');
    resumeAll();
    const resync = await nextPlan();
    assert.equal(resync.items[0].p, how + '.bin');
    const sent = xhrs.length;
    stop();
    resync.answer({ items: [{ o: 40 }] });
    await until(() => !s.active.size, how + ': job stopped after resync');
    assert.equal(xhrs.length, sent, how + ': no chunk was sent while stopped');
    assert.equal(s.small.size, 1, how + ': job is queued again');
    assert.ok(!s.finished);

    go();
    (await nextPlan()).answer({ items: [{ o: 40 }] });
    await until(() => pending().length === 1, how + ': chunk after resume');
    assert.match(pending()[0].url, /[?&]o=40(&|$)/);
    pending()[0].reply(200, { done: true });
    await until(() => s.finished, how + ': session finished');
    assert.equal(s.filesDone, 1);
  }
});

test('a folder walk that adds nothing still lets the session finish', async () => {
  fresh();
  // A dropped folder whose listing waits for the test.
  const gatedDir = (name, children) => {
    let open;
    const gate = new Promise((r) => (open = r));
    let calls = 0;
    const entry = {
      name,
      isFile: false,
      isDirectory: true,
      createReader: () => ({
        readEntries: (ok) => (calls++ ? ok([]) : gate.then(() => ok(children))),
      }),
    };
    return { entry, open };
  };
  const fileEntry = (name, f, denied = false) => ({
    name,
    isFile: true,
    isDirectory: false,
    file: (ok, fail) => setImmediate(() => (denied ? fail(new Error('denied')) : ok(f))),
  });
  let finishedCalls = 0;
  const counter = addView({ uploadsFinished: () => finishedCalls++ });

  const already = file('top/a.txt');
  const cases = {
    junk: [fileEntry('.DS_Store', new File(['j'], '.DS_Store'))],
    duplicate: [fileEntry('a.txt', already.file)],
    unreadable: [fileEntry('locked.txt', null, true)],
  };
  for (const [kind, children] of Object.entries(cases)) {
    addFiles([already]);
    const s = uploads.S;
    (await nextPlan()).answer({ items: [{ o: 0 }] });
    await until(() => pending().length === 1, kind + ': chunk');
    const { entry, open } = gatedDir('top', children);
    const walk = collectDrop({ items: [{ kind: 'file', webkitGetAsEntry: () => entry }], files: [] });
    pending()[0].reply(200, { done: true });
    await until(() => !s.active.size, kind + ': last job ended');
    assert.ok(!s.finished, kind + ': not finished while the walk runs');
    const calls = finishedCalls;
    open();
    await walk;
    await until(() => s.finished, kind + ': finished after the walk');
    assert.equal(finishedCalls, calls + 1, kind);
    assert.equal(uploads.collecting, 0);
    assert.equal(s.filesTotal, 1, kind + ': nothing was added');
  }
  assert.equal(alerts.length, 1, 'the unreadable file was reported');
  delete counter.uploadsFinished;
});

test('the bar never goes back when a resync finds fewer bytes than were counted in flight', async () => {
  fresh();
  addFiles([file('resync.bin', 100)]);
  const s = uploads.S;
  (await nextPlan()).answer({ items: [{ o: 0 }] });
  await until(() => pending().length === 1, 'first chunk');
  pending()[0].upload.onprogress({ lengthComputable: true, loaded: 60, total: 100 });
  renderUpload();
  assert.equal(el('pctNum').textContent, '60');
  pauseAll();
  await until(() => !s.active.size, 'job stopped');
  resumeAll();
  // The server kept only 40 of the 60 bytes the browser had handed over.
  (await nextPlan()).answer({ items: [{ o: 40 }] });
  await until(() => pending().length === 1, 'chunk after the resync');
  renderUpload();
  assert.equal(el('pctNum').textContent, '60');
  pending()[0].upload.onprogress({ lengthComputable: true, loaded: 30, total: 60 });
  renderUpload();
  assert.equal(el('pctNum').textContent, '70');
  pending()[0].reply(200, { done: true });
  await until(() => s.finished, 'session finished');
});
