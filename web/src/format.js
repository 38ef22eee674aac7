// Number, size, duration and date formatting in the page language, and HTML escaping. Pure.
import { page } from './state.js';
import { t } from './i18n.js';

const nfCache = new Map();
// At most d decimals, at least min.
export function nf(x, d = 0, min = 0) {
  const loc = t('locale');
  const k = loc + '|' + d + '|' + min;
  if (!nfCache.has(k)) nfCache.set(k, new Intl.NumberFormat(loc, { maximumFractionDigits: d, minimumFractionDigits: min }));
  return nfCache.get(k).format(x);
}

// The progress percentage: "100" when finished, one decimal rounded down
// below 10 % ("3.0", "9.9"), else the whole part.
export function fmtPct(frac, finished) {
  if (finished) return '100';
  const p = frac * 100;
  if (p < 10) return nf(Math.floor(p * 10) / 10, 1, 1);
  return String(Math.floor(p));
}

function fixed1(x) {
  const loc = t('locale');
  const k = loc + '|f1';
  if (!nfCache.has(k)) nfCache.set(k, new Intl.NumberFormat(loc, { minimumFractionDigits: 1, maximumFractionDigits: 1 }));
  return nfCache.get(k).format(x);
}

export function fmtSize(b) {
  const u = t('units');
  if (!(b > 0)) return '0 ' + u[0];
  if (b < 1024) return nf(Math.round(b)) + ' ' + u[0];
  let x = b;
  let i = 0;
  while (x >= 1024 && i < u.length - 1) {
    x /= 1024;
    i++;
  }
  return (x < 100 ? fixed1(x) : nf(x)) + ' ' + u[i];
}

export function fmtDur(sec) {
  if (!Number.isFinite(sec) || sec < 0) return '';
  const s = Math.max(1, Math.round(sec));
  if (s < 60) return t('dur.s', s);
  if (s < 3600) {
    const m = Math.floor(s / 60);
    const r = s % 60;
    return s < 300 && r ? t('dur.ms', m, r) : t('dur.m', m);
  }
  return t('dur.hm', Math.floor(s / 3600), Math.floor((s % 3600) / 60));
}

// Keeps both ends of a long path: n characters in all, counted in code points.
export function midTrunc(s, n) {
  const a = Array.from(String(s));
  if (a.length <= n) return String(s);
  const head = Math.ceil(0.35 * n);
  const tail = Math.floor(0.65 * n) - 1;
  return a.slice(0, head).join('') + '…' + (tail > 0 ? a.slice(a.length - tail).join('') : '');
}

// secs: to the second, where two dates must be told apart.
export function fmtDate(ms, secs = false) {
  try {
    const d = new Date(ms);
    if (Number.isNaN(d.getTime())) return '';
    return new Intl.DateTimeFormat(page.lang === 'ru' ? 'ru-RU' : 'en-GB', {
      day: 'numeric',
      month: 'short',
      hour: '2-digit',
      minute: '2-digit',
      ...(secs ? { second: '2-digit' } : {}),
    }).format(d);
  } catch {
    return '';
  }
}

// File names come from other devices and may hold bidirectional controls
// ("invoice\u202Efdp.exe" reads as "invoiceexe.pdf"). An isolate keeps them
// from reaching the text around the name, but inside it they still reorder
// the name, so every name shows them as visible escapes, as the console
// does ("invoice\u202Efdp.exe"); the bytes on disk stay as sent.
const BIDI = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;
const bidiCode = (c) => '\\u' + c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0');
export const showBidi = (s) => String(s ?? '').replace(BIDI, bidiCode);

// A name in plain text (tooltips, messages): its controls shown, the whole
// between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE.
export const isoText = (s) => '\u2068' + showBidi(s) + '\u2069';

// A name in markup: in <bdi>, its controls shown and marked, with the code
// point in the tooltip.
export const nameHtml = (s, cls = '', title = '') =>
  `<bdi dir="auto"${cls ? ` class="${cls}"` : ''}${title ? ` title="${esc(isoText(title))}"` : ''}>` +
  esc(s).replace(BIDI, (c) => `<span class="bidi-mark" title="U+${bidiCode(c).slice(2)}">${bidiCode(c)}</span>`) +
  '</bdi>';

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
export const esc = (s) => String(s ?? '').replace(/[&<>"']/g, (c) => ESC[c]);
