// The lists' pure rules, kept apart from the page so node tests can reach them.

// An incoming item's key: a file changed on the PC (new size or time) is new again.
export const itemKey = (it) => `${it.id}|${it.size}|${it.m}`;

// The seen set keeps only its latest keys.
export const SEEN_MAX = 3000;
export const remember = (keys) => keys.slice(Math.max(0, keys.length - SEEN_MAX));

// "/dl/" + each component percent-encoded, the slashes kept.
export const dlPath = (p) => '/dl/' + String(p).split('/').map(encodeURIComponent).join('/');

// The last component of the PC's save folder.
export function folderName(dir) {
  const parts = String(dir || '').split(/[\\/]/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : 'Talmora Transfer';
}

// The counter's badge: null without fresh items.
export function newBadge(n, fresh) {
  if (!fresh) return null;
  if (fresh === n) return { key: n === 1 ? 'c.new1' : 'c.newN', args: [] };
  return { key: 'c.newK', args: [fresh] };
}

// The hint under the incoming list when no download is running.
export function hintKey(n, zipFrom) {
  if (n < 2) return null;
  return n >= zipFrom ? 'c.hintZip' : 'c.hintMulti';
}

// The main address first: real adapters, or all when none is real.
export function hostAddrs(info) {
  const urls = info && Array.isArray(info.urls) ? info.urls.filter((u) => u && typeof u.url === 'string') : [];
  const real = urls.filter((u) => !u.virtual);
  return real.length ? real : urls;
}

export function kindKey(u) {
  if (u.virtual) return 'h.kind.virtual';
  if (u.kind === 'direct' || u.kind === 'lan') return 'h.kind.' + u.kind;
  return 'h.kind.other';
}

// An outbox row's state: {key, args, pct} (pct only while downloading).
// by: the kind of the device that downloads, as the program names it ("iPhone").
export function outState(it) {
  if (it.missing) return { key: 'h.st.miss', args: [] };
  const by = devOf(it.by);
  const pct = Math.min(100, Math.floor(((Number(it.got) || 0) * 100) / Math.max(1, Number(it.size) || 0)));
  if (it.st === 'dl') return { key: 'h.st.dl', args: [pct], pct, by };
  if (it.st === 'done') return { key: 'h.st.done', args: [], by };
  // Stopped half-way: not waiting, and how far it got.
  if (it.st === 'cut') return { key: 'h.st.cut', args: [pct], by };
  return { key: 'h.st.wait', args: [] };
}

// The page's device kind (device.js) of a kind the program names.
const DEV = { iPhone: 'iphone', iPad: 'ipad', Android: 'android', Mac: 'mac', Chromebook: 'chromebook', Windows: 'pc', Linux: 'pc' };
export const devOf = (by) => (Object.prototype.hasOwnProperty.call(DEV, by) ? DEV[by] : 'some');

// Whether the outbox list should be open: stored "1" closed, "0" open, else open up to 8 items.
export function foldOpen(n, stored) {
  if (n === 0) return true;
  if (stored === '1') return false;
  if (stored === '0') return true;
  return n <= 8;
}

// The activity speed: v from two samples, smoothed 0.6/0.4 (the first taken unchanged).
export function nextSpeed(prev, total, now) {
  if (!prev) return { total, now, speed: null };
  const sec = (now - prev.now) / 1000;
  let v = sec > 0 ? (total - prev.total) / sec : 0;
  if (!(v > 0)) v = 0;
  const speed = prev.speed === null ? v : 0.6 * prev.speed + 0.4 * v;
  return { total, now, speed };
}

export const ACTIVE_MS = 8000;
export const isActive = (it, now) => !it.done && now - (Number(it.updated) || 0) < ACTIVE_MS;
