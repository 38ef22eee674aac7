// Relative paths of chosen and dropped files, and the junk that file managers leave. Pure.

const JUNK = new Set(['.DS_Store', '.localized', 'Icon\r', '.Spotlight-V100', '.Trashes', '.fseventsd']);

export const isJunk = (name) => JUNK.has(name) || String(name).startsWith('._');

// "/" separators, no leading "/", NFC (macOS hands out decomposed names).
export function normPath(p) {
  return String(p).replace(/^\/+/, '').normalize('NFC');
}

export const hasJunk = (path) => path.split('/').some(isJunk);
