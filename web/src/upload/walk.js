// Depth-first walk of dropped file-system entries into {file, path} lists. No DOM
// needed: the entries only have to behave like the browser's FileSystemEntry.
import { isJunk } from './paths.js';

const readBatch = (reader) => new Promise((resolve, reject) => reader.readEntries(resolve, reject));
const entryFile = (entry) => new Promise((resolve, reject) => entry.file(resolve, reject));

// Walks one entry; onFile(count) runs after every file found. Files that cannot
// be opened go to bad; a folder whose listing fails keeps what was read.
export async function walkEntry(entry, prefix, out, bad, onFile = () => {}) {
  if (isJunk(entry.name)) return;
  const path = prefix ? prefix + '/' + entry.name : entry.name;
  if (entry.isFile) {
    try {
      out.push({ file: await entryFile(entry), path });
      onFile(out.length);
    } catch {
      bad.push(path);
    }
    return;
  }
  if (!entry.isDirectory) return;
  const reader = entry.createReader();
  const children = [];
  try {
    // A reader hands out its folder in batches until one comes back empty.
    for (;;) {
      const batch = await readBatch(reader);
      if (!batch.length) break;
      children.push(...batch);
    }
  } catch {
    /* keep what was read */
  }
  for (const c of children) await walkEntry(c, path, out, bad, onFile);
}
