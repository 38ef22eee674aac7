// Dictionaries, text lookup and the display text of specs and errors.
// Pure apart from reading the page's language, system, host name and device
// kind; safe to use in tests.
import { page } from './state.js';
import en from './i18n/en.js';
import ru from './i18n/ru.js';

export const I18N = { en, ru };

// Fills {0}…{9} from args; a placeholder without its argument stays as it is.
export function fill(s, args) {
  if (!args.length) return s;
  return s.replace(/\{(\d)\}/g, (m, d) => (d < args.length ? String(args[d]) : m));
}

const own = (d, k) => Object.prototype.hasOwnProperty.call(d, k);

// A key may carry a variant for the system the program runs on, "pin.lead@linux";
// until the program has said which (or when it cannot be reached), the Linux
// variants are used: they name no system, so they are never wrong.
// A key may also have a variant for a computer whose firewall this program
// cannot change ("@nofw"): its texts then say what to do instead of naming
// a button that is not there.
function lookup(lang, key) {
  const keys = [key + '@' + (page.os || 'linux'), key];
  if (page.noFirewall) keys.unshift(key + '@nofw');
  for (const d of [I18N[lang] || I18N.en, I18N.en]) for (const k of keys) if (own(d, k)) return d[k];
  return undefined;
}

// Named places a text fills from what the page knows: {pc} the computer
// (its host name once the device is logged in; in Russian the prepositional
// case after "на"), {pcAcc} the same in the accusative, {dev} this device by
// its kind (the Russian {devAcc} and {devPrep} in those cases).
const NAMED = /\{(pc|pcAcc|dev|devAcc|devPrep)\}/g;
function namedText(lang, which) {
  const acc = which.endsWith('Acc') ? '.acc' : which.endsWith('Prep') ? '.prep' : '';
  if (which.startsWith('pc')) {
    const v = page.peerName ? lookup(lang, 'pc.named' + acc) ?? lookup(lang, 'pc.named') : lookup(lang, 'pc.unnamed' + acc) ?? lookup(lang, 'pc.unnamed');
    return fill(String(v), [page.peerName]);
  }
  const base = 'dev.' + (page.device || 'other');
  return String(lookup(lang, base + acc) ?? lookup(lang, base) ?? lookup(lang, 'dev.other'));
}

// The name of a device kind; form "prep" for the Russian prepositional case.
export function devName(kind, form = '', lang = page.lang) {
  const base = 'dev.' + (kind || 'some');
  return String((form ? lookup(lang, base + '.' + form) : undefined) ?? lookup(lang, base) ?? lookup(lang, 'dev.some'));
}

export function tr(lang, key, args = []) {
  let v = lookup(lang, key);
  if (v === undefined) return key;
  if (typeof v === 'function') v = v(...args);
  else if (typeof v === 'string') v = fill(v, args);
  return typeof v === 'string' ? v.replace(NAMED, (m, which) => namedText(lang, which)) : v;
}

export const t = (key, ...args) => tr(page.lang, key, args);

export const has = (key) => own(I18N.en, key) || own(I18N.ru, key);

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
