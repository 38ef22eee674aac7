// Choosing and switching the page language.
import { page } from './state.js';
import { emit } from './views.js';
import { load, save } from './storage.js';
import { applyStatic, rerenderTexts } from './dom.js';

export const LANG_KEY = 'tmt-lang';

// A Russian-family browser language gets Russian; everything else English.
export function langFromBrowser(tag) {
  return /^(ru|uk|be|kk)(?![a-z0-9])/i.test(String(tag || '').trim()) ? 'ru' : 'en';
}

export function detectLang(search = location.search, stored = load(LANG_KEY), nav = navigator) {
  const q = new URLSearchParams(search).get('lang');
  if (q === 'ru' || q === 'en') {
    save(LANG_KEY, q);
    return q;
  }
  if (stored === 'ru' || stored === 'en') return stored;
  const pref = (nav.languages && nav.languages[0]) || nav.language || '';
  return langFromBrowser(pref);
}

export function setLang(l) {
  if (l !== 'ru' && l !== 'en') return;
  save(LANG_KEY, l);
  if (l !== page.lang) {
    page.lang = l;
    applyLang();
  }
}

export function applyLang() {
  document.documentElement.lang = page.lang;
  applyStatic();
  rerenderTexts();
  emit('lang');
}

document.addEventListener('click', (e) => {
  const b = e.target.closest && e.target.closest('[data-setlang]');
  if (b) setLang(b.dataset.setlang);
});
