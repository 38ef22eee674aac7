// Turning picks and drops into {file, path} lists, walking dropped folders.
import { U, addFiles } from './engine.js';
import { isJunk } from './paths.js';
import { scheduleRender } from './sched.js';
import { t } from '../i18n.js';

function readBatch(reader) {
  return new Promise((resolve, reject) => reader.readEntries(resolve, reject));
}
const entryFile = (entry) => new Promise((resolve, reject) => entry.file(resolve, reject));

async function walk(entry, prefix, out, bad) {
  if (isJunk(entry.name)) return;
  const path = prefix ? prefix + '/' + entry.name : entry.name;
  if (entry.isFile) {
    try {
      out.push({ file: await entryFile(entry), path });
      U.collected++;
      if (U.collected % 250 === 0) scheduleRender();
    } catch {
      bad.push(path);
    }
    return;
  }
  if (!entry.isDirectory) return;
  const reader = entry.createReader();
  const children = [];
  try {
    for (;;) {
      const batch = await readBatch(reader);
      if (!batch.length) break;
      children.push(...batch);
    }
  } catch {
    /* keep what was read */
  }
  for (const c of children) await walk(c, path, out, bad);
}

// Takes what it needs from the drop synchronously: the entries die with the event.
export function collectDrop(dt) {
  const entries = [];
  const plain = [];
  if (dt.items && dt.items.length) {
    for (const it of dt.items) {
      if (it.kind !== 'file') continue;
      const e = it.webkitGetAsEntry ? it.webkitGetAsEntry() : null;
      if (e) entries.push(e);
      else {
        const f = it.getAsFile();
        if (f) plain.push({ file: f, path: f.name });
      }
    }
  } else {
    for (const f of dt.files || []) plain.push({ file: f, path: f.name });
  }
  if (!entries.some((e) => e.isDirectory)) {
    // Plain files: entry.file() is async, the File objects are at hand.
    const files = [...(dt.files || [])];
    if (entries.length && files.length === entries.length) {
      addFiles(files.map((f) => ({ file: f, path: f.name })).concat(plain));
      return Promise.resolve();
    }
  }
  return collectEntries(entries, plain);
}

async function collectEntries(entries, plain) {
  U.collecting++;
  U.collected = 0;
  scheduleRender();
  const out = [...plain];
  const bad = [];
  try {
    for (const e of entries) await walk(e, '', out, bad);
  } finally {
    U.collecting--;
  }
  addFiles(out);
  if (bad.length) alert(t('badFiles', bad.length));
}

// Drag-and-drop over the whole window while the send box can take files.
export function initDrop(canDrop) {
  let depth = 0;
  const hasFiles = (e) => e.dataTransfer && [...(e.dataTransfer.types || [])].includes('Files');
  const off = () => {
    depth = 0;
    document.body.classList.remove('dragging');
  };
  window.addEventListener('dragenter', (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    depth++;
    if (canDrop()) document.body.classList.add('dragging');
  });
  window.addEventListener('dragover', (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = canDrop() ? 'copy' : 'none';
  });
  window.addEventListener('dragleave', (e) => {
    if (!hasFiles(e)) return;
    depth = Math.max(0, depth - 1);
    if (!depth) off();
  });
  window.addEventListener('drop', (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    off();
    if (canDrop()) collectDrop(e.dataTransfer);
  });
}
