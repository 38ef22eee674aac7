// Turning picks and drops into {file, path} lists, walking dropped folders.
import { uploads, addFiles, pump } from './engine.js';
import { walkEntry } from './walk.js';
import { scheduleRender } from './sched.js';
import { t } from '../i18n.js';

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
  const files = [...(dt.files || [])];
  if (!entries.some((e) => e.isDirectory) && (files.length || !entries.length)) {
    // No folders: the File objects are at hand, no need to open entries.
    addFiles(files.length ? files.map((f) => ({ file: f, path: f.name })) : plain);
    return Promise.resolve();
  }
  return collectEntries(entries, plain);
}

async function collectEntries(entries, plain) {
  uploads.collecting++;
  uploads.collected = 0;
  scheduleRender();
  const out = [...plain];
  const bad = [];
  try {
    const found = () => {
      uploads.collected++;
      if (uploads.collected % 250 === 0) scheduleRender();
    };
    for (const e of entries) await walkEntry(e, '', out, bad, found);
  } finally {
    uploads.collecting--;
  }
  addFiles(out);
  // The last jobs may have ended during the walk, and the walk may have added
  // nothing that would look again.
  pump();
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
