// What the browser can pick. Pure: the navigator and an input are passed in.

// iPhones and iPads offer no folder picking, though their inputs claim the
// attribute; an iPad asking for desktop pages says it is a Mac with touch.
export function folderPicking(nav, input) {
  if (!('webkitdirectory' in input)) return false;
  const ua = String(nav.userAgent || '');
  return !(/\b(iPhone|iPad|iPod)\b/.test(ua) || (/\bMacintosh\b/.test(ua) && nav.maxTouchPoints > 1));
}
