// DOM helpers shared by the views: translated text, views, modal, toast, title, wake-lock.
import { page } from './state.js';
import { ask, sum } from './views.js';
import { t, specText } from './i18n.js';

export const $ = (id) => (typeof id === 'string' ? document.getElementById(id) : id);
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Sets an element's text from a spec and remembers it for language changes.
export function setT(el, spec) {
  el = $(el);
  if (!el) return;
  if (spec === null || spec === undefined) {
    page.textSpecs.delete(el);
    el.textContent = '';
    return;
  }
  page.textSpecs.set(el, spec);
  el.textContent = specText(spec);
}

export function rerenderTexts() {
  for (const [el, spec] of page.textSpecs) {
    if (!el.isConnected) page.textSpecs.delete(el);
    else el.textContent = specText(spec);
  }
}

export function applyStatic(root = document) {
  for (const el of root.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
  for (const el of root.querySelectorAll('[data-i18n-html]')) el.innerHTML = t(el.dataset.i18nHtml);
  for (const el of root.querySelectorAll('[data-i18n-aria]')) el.setAttribute('aria-label', t(el.dataset.i18nAria));
  for (const el of root.querySelectorAll('[data-i18n-title]')) el.title = t(el.dataset.i18nTitle);
  for (const el of root.querySelectorAll('[data-setlang]')) {
    el.setAttribute('aria-pressed', String(el.dataset.setlang === page.lang));
  }
}

// The peer chip is offline while any part of the page has lost the connection;
// it says so in words, not only by its colour and blinking.
const offBy = new Set();
export function setPeerOff(source, off) {
  if (off) offBy.add(source);
  else offBy.delete(source);
  const chip = $('peer');
  if (!chip) return;
  chip.classList.toggle('off', offBy.size > 0);
  $('peerOff').hidden = offBy.size === 0;
}

export function show(id) {
  for (const v of document.querySelectorAll('section.view')) v.hidden = v.id !== id;
}

export function curView() {
  const v = document.querySelector('section.view:not([hidden])');
  return v ? v.id : '';
}

let modalFocus = null; // where the focus goes back to when the dialog closes
export function modal(title, body, buttons = []) {
  if ($('modal').hidden) modalFocus = document.activeElement;
  $('mTitle').textContent = title;
  $('mBody').innerHTML = body;
  const foot = $('mFoot');
  foot.replaceChildren();
  for (const b of buttons) {
    const el = document.createElement('button');
    el.type = 'button';
    el.className = 'btn' + (b.cls ? ' ' + b.cls : '');
    el.textContent = b.label;
    el.addEventListener('click', () => b.fn && b.fn());
    foot.append(el);
  }
  $('modal').hidden = false;
  const first = foot.querySelector('button');
  if (first) first.focus();
}
export const closeModal = () => {
  if ($('modal').hidden) return;
  $('modal').hidden = true;
  const f = modalFocus;
  modalFocus = null;
  if (f && f !== document.body && f.isConnected) f.focus();
};
export const modalOpen = () => !$('modal').hidden;

let toastTimer = 0;
export function toast(message, bad) {
  const el = $('toast');
  $('toastTxt').textContent = message;
  $('toastShow').hidden = true;
  el.classList.toggle('bad', !!bad);
  el.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    el.hidden = true;
    $('toastShow').hidden = false;
    el.classList.remove('bad');
  }, 4000);
}

export function baseTitle() {
  if (page.isHostView) {
    const ip = ask('hostTitleIP');
    if (ip !== null && ip !== undefined) return t('title') + ' — ' + (ip || t('title.noNet'));
  }
  return t('title');
}

export function setTitle(text) {
  const n = sum('titleCount');
  const s = (n > 0 ? `(${n}) ` : '') + text;
  if (document.title !== s) document.title = s;
}

// Screen wake-lock while files move; the browser drops it when the page hides.
let wakeWish = false;
let wakeLock = null;
let wakeAsking = false;
let wakeRefused = false;
export function wantWake(on) {
  wakeWish = !!on;
  if (wakeWish) {
    if (wakeLock || wakeAsking || !navigator.wakeLock || document.visibilityState !== 'visible') return;
    wakeAsking = true;
    navigator.wakeLock
      .request('screen')
      .then((l) => {
        wakeLock = l;
        l.addEventListener('release', () => {
          if (wakeLock === l) wakeLock = null;
        });
        if (!wakeWish) wantWake(false);
      })
      .catch(() => {
        wakeRefused = true;
      })
      .finally(() => {
        wakeAsking = false;
      });
  } else if (wakeLock) {
    const l = wakeLock;
    wakeLock = null;
    l.release().catch(() => {});
  }
}
export const wakeWanted = () => wakeWish;
// Over plain http on a home network browsers offer no wake-lock: the person
// has to keep the screen on, and is told so.
export const wakeMissing = () => !globalThis.navigator?.wakeLock || wakeRefused;
// A phone or tablet: touch first, no hovering pointer.
export const touchScreen = () => !!(globalThis.matchMedia && globalThis.matchMedia('(pointer: coarse)').matches);
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible' && wakeWish) wantWake(true);
});

// Gives the focus back to f, the control that opened an overlay. A control
// that has gone or hides by then (the help menu's items close with the menu)
// hands it to the Help button, never to the page body.
export function focusBack(f) {
  if (f && f !== document.body && f.isConnected && !f.closest('[hidden]')) {
    f.focus({ preventScroll: true });
    if (document.activeElement === f) return;
  }
  const help = $('btnHelp');
  if (help && !help.closest('[hidden]')) help.focus({ preventScroll: true });
}

// Moves the focus to the next (back: the previous) of items, wrapping round;
// false when there is nothing to move to.
export function cycleFocus(items, back) {
  if (!items.length) return false;
  const i = items.indexOf(document.activeElement);
  const j = i < 0 ? 0 : (i + (back ? -1 : 1) + items.length) % items.length;
  items[j].focus();
  return true;
}

// Whether the arrow keys belong to the focused control (a field or the
// language buttons) rather than to stepping through a tour or guide.
export function arrowsTaken() {
  const a = document.activeElement;
  return !!(a && (a.matches('input, textarea, [contenteditable]') || a.closest('.langs')));
}
