// Dictionaries, text lookup and the display text of specs and errors.
// Pure apart from reading the current language; safe to use in tests.
import { page } from './state.js';
import en from './i18n/en.js';
import ru from './i18n/ru.js';

export const I18N = { en, ru };

// Fills {0}…{9} from args; a placeholder without its argument stays as it is.
export function fill(s, args) {
  if (!args.length) return s;
  return s.replace(/\{(\d)\}/g, (m, d) => (d < args.length ? String(args[d]) : m));
}

export function tr(lang, key, args = []) {
  const d = I18N[lang] || I18N.en;
  let v = Object.prototype.hasOwnProperty.call(d, key) ? d[key] : undefined;
  if (v === undefined && Object.prototype.hasOwnProperty.call(I18N.en, key)) v = I18N.en[key];
  if (v === undefined) return key;
  if (typeof v === 'function') return v(...args);
  if (typeof v !== 'string') return v;
  return fill(v, args);
}

export const t = (key, ...args) => tr(page.lang, key, args);

export const has = (key) =>
  Object.prototype.hasOwnProperty.call(I18N.en, key) || Object.prototype.hasOwnProperty.call(I18N.ru, key);

export const tvKey = (key) => (page.isHostView ? 'h.' : 'c.') + key;
export const tv = (key, ...args) => t(tvKey(key), ...args);

// Display text of an error record or a page-side {key, args}.
export function infoText(x) {
  if (x === null || x === undefined || x === '') return '';
  if (typeof x === 'string') return x;
  const args = Array.isArray(x.args) ? x.args : [];
  if (x.key) return t(x.key, ...args);
  if (x.code && has('err.' + x.code)) return t('err.' + x.code, ...args);
  if (x.msg) return x.msg;
  if (x.status) return t('errStatus', x.status);
  if (x.net) return t('noConn');
  return t('error');
}

// A text spec: a key, {key, args}, or an error record.
export function specText(spec) {
  if (spec === null || spec === undefined) return '';
  if (typeof spec === 'string') return t(spec);
  return infoText(spec);
}
