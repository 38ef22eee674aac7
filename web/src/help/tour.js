// The on-screen tour: a card that points at the parts of the current view
// through a hole in a dimmed layer. Three tours, one per view.
import { t } from '../i18n.js';
import { esc } from '../format.js';
import { $, curView, cycleFocus, arrowsTaken, focusBack } from '../dom.js';
import { load, save } from '../storage.js';
import { addView, ask, emit } from '../views.js';
import { illus } from './illus.js';
import { TOURS, PREFIX } from './content.js';

const VIEW_TOUR = { 'v-host': 'host', 'v-pin': 'pin', 'v-send': 'client' };
export const viewTour = () => VIEW_TOUR[curView()] || '';
export const tourKey = (name) => 'tmt-tour-' + name;

const tour = { name: '', steps: [], i: 0, prevFocus: null, raf: 0, sig: '' };
export const tourRunning = () => !!tour.name;

function targetOf(name, step) {
  const el = ask('tourTarget', name, step.id) || document.getElementById(step.target);
  return el && el.isConnected ? el : null;
}

// A step can be shown when its target is on screen, or it has a drawing instead.
export function usable(el, hasIllus) {
  if (el && !el.closest('[hidden]')) {
    const r = el.getBoundingClientRect();
    if (r.width > 2 && r.height > 2) return true;
  }
  return !!hasIllus;
}

const narrow = () => window.innerWidth <= 640;
const reduced = () => window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;

export function tourStart(name, n = 1) {
  const list = TOURS[name];
  if (!list) return false;
  emit('closeOverlays', 'tour');
  const steps = list.filter((s) => usable(targetOf(name, s), s.illus));
  if (!steps.length) return false;
  tour.prevFocus = document.activeElement;
  tour.name = name;
  tour.steps = steps;
  tour.i = Math.min(Math.max(0, (Number(n) || 1) - 1), steps.length - 1);
  $('tour').hidden = false;
  tourShow();
  cancelAnimationFrame(tour.raf);
  tour.raf = requestAnimationFrame(tourLoop);
  return true;
}

function liveTarget() {
  const s = tour.steps[tour.i];
  const el = targetOf(tour.name, s);
  return el && usable(el, false) ? el : null;
}

function scrollToTarget(el) {
  const r = el.getBoundingClientRect();
  const card = $('tourCard').getBoundingClientRect();
  let top;
  if (narrow()) top = r.top - 76;
  else {
    const room = window.innerHeight - card.height - 40 - 40;
    top = r.height > room ? r.top - 84 : r.top - Math.max(84, (room - r.height) / 2);
  }
  if (Math.abs(top) < 4) return;
  window.scrollBy({ top, behavior: reduced() ? 'auto' : 'smooth' });
}

export function tourShow() {
  tour.sig = '';
  tourRender();
  const s = tour.steps[tour.i];
  const el = liveTarget();
  if (el) scrollToTarget(el);
  const f = document.activeElement;
  if (s.keep && el && el.contains(f)) return;
  if (s.keep && el) {
    const inp = el.querySelector('input');
    if (inp) return inp.focus();
  }
  const next = $('tourCard').querySelector('[data-act=next]');
  if (next) next.focus({ preventScroll: true });
}

export function tourRender() {
  if (!tour.name) return;
  const s = tour.steps[tour.i];
  const n = tour.steps.length;
  const one = n === 1;
  const last = tour.i === n - 1;
  const k = PREFIX[tour.name] + s.id;
  const args = s.args ? s.args() : [];
  const el = liveTarget();
  const dots = one ? '' : `<div class="tour-dots" aria-hidden="true">${tour.steps.map((_, i) => `<i class="${i < tour.i ? 'done' : i === tour.i ? 'cur' : ''}"></i>`).join('')}</div>`;
  const btns = [
    `<button type="button" class="btn small ghost" data-act="skip">${esc(t(one ? 'tour.skipAll' : 'tour.skip'))}</button>`,
    tour.i > 0 ? `<button type="button" class="btn small" data-act="back">${esc(t('tour.back'))}</button>` : '',
    `<button type="button" class="btn small primary" data-act="next">${esc(t(one ? 'tour.gotit' : last ? 'tour.done' : 'tour.next'))}</button>`,
  ];
  $('tourCard').innerHTML =
    `<div class="tour-top"><span class="tour-n">${esc(one ? t('tour.aria') : t('tour.step', tour.i + 1, n))}</span>` +
    `<div class="langs" role="group" aria-label="${esc(t('lang.label'))}">` +
    ['ru', 'en'].map((l) => `<button type="button" class="lang" data-setlang="${l}" aria-pressed="${String(document.documentElement.lang === l)}">${l.toUpperCase()}</button>`).join('') +
    `</div></div>` +
    `<h2 id="tourTitle">${esc(t(k + '.t', ...args))}</h2><p id="tourBody">${esc(t(k + '.b', ...args))}</p>` +
    (!el && s.illus ? `<div class="tour-ill">${illus(s.illus)}</div>` : '') +
    dots +
    `<div class="tour-btns">${btns.join('')}</div>` +
    (last && !one ? `<button type="button" class="linkbtn tour-guide" data-act="guide">${esc(t('tour.guide'))}</button>` : '');
}

export function tourMove(d) {
  if (!tour.name) return;
  const j = tour.i + d;
  if (j >= tour.steps.length) return tourEnd('done');
  if (j < 0) return;
  tour.i = j;
  tourShow();
}

export function tourEnd(how) {
  if (!tour.name) return;
  const name = tour.name;
  tour.name = '';
  cancelAnimationFrame(tour.raf);
  $('tour').hidden = true;
  $('tourCard').replaceChildren();
  if (how === 'done' || how === 'skip') {
    save(tourKey(name), '1');
    if (name === 'pin' && how === 'skip') save(tourKey('client'), '1');
  }
  const f = tour.prevFocus;
  tour.prevFocus = null;
  if (f && f !== document.body && !$('tour').contains(f) && how !== 'guide') focusBack(f);
}

// Every frame while running: follow the target, cut the hole, place the card.
function tourLoop() {
  if (!tour.name) return;
  tour.raf = requestAnimationFrame(tourLoop);
  const s = tour.steps[tour.i];
  const el = liveTarget();
  if (!el && !s.illus) return tourMove(1);
  const W = window.innerWidth;
  const H = window.innerHeight;
  const card = $('tourCard');
  const cr = card.getBoundingClientRect();
  const r = el ? el.getBoundingClientRect() : null;
  const sig = [W, H, cr.width, cr.height, r ? [r.left, r.top, r.width, r.height].map(Math.round).join(',') : '-'].join('|');
  if (sig === tour.sig) return;
  tour.sig = sig;
  const blinds = $('tour').querySelectorAll('.tour-blind');
  const hole = $('tourHole');
  const dock = narrow();
  card.classList.toggle('dock', dock);
  if (!dock) card.classList.remove('dock-top');
  const place = (b, x, y, w, h) => Object.assign(b.style, { left: x + 'px', top: y + 'px', width: Math.max(0, w) + 'px', height: Math.max(0, h) + 'px' });
  if (!r) {
    place(blinds[0], 0, 0, W, H);
    for (const b of [blinds[1], blinds[2], blinds[3]]) place(b, 0, 0, 0, 0);
    hole.hidden = true;
    if (!dock) Object.assign(card.style, { left: Math.max(12, (W - cr.width) / 2) + 'px', top: Math.max(12, (H - cr.height) / 2) + 'px' });
    else Object.assign(card.style, { left: '', top: '' });
    return;
  }
  const x0 = Math.max(4, r.left - 8);
  const y0 = Math.max(4, r.top - 8);
  const x1 = Math.min(W - 4, r.right + 8);
  const y1 = Math.min(H - 4, r.bottom + 8);
  place(blinds[0], 0, 0, W, y0);
  place(blinds[2], 0, y1, W, H - y1);
  place(blinds[3], 0, y0, x0, y1 - y0);
  place(blinds[1], x1, y0, W - x1, y1 - y0);
  hole.hidden = false;
  place(hole, x0, y0, x1 - x0, y1 - y0);
  if (dock) {
    // Docked at the foot, unless it would cover what it points at and the
    // room above the target takes it (a PIN field on a small phone).
    const covers = y1 > H - cr.height - 24;
    card.classList.toggle('dock-top', covers && y0 >= cr.height + 24);
    Object.assign(card.style, { left: '', top: '' });
    return;
  }
  let top;
  if (H - y1 >= cr.height + 26) top = y1 + 14;
  else if (y0 >= cr.height + 26) top = y0 - 14 - cr.height;
  else top = H - cr.height - 16;
  const left = Math.min(Math.max(12, x0), W - cr.width - 12);
  Object.assign(card.style, { left: left + 'px', top: top + 'px' });
}

function onKey(e) {
  if (!tour.name) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    return tourEnd('skip');
  }
  const card = $('tourCard');
  const s = tour.steps[tour.i];
  if (e.key === 'Tab') {
    if (s.keep && !card.contains(document.activeElement)) return;
    if (cycleFocus([...card.querySelectorAll('button')], e.shiftKey)) e.preventDefault();
    return;
  }
  if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
  if (arrowsTaken()) return;
  e.preventDefault();
  tourMove(e.key === 'ArrowRight' ? 1 : -1);
}

let forced = null; // the step number the query asked for, used once (then 0)
const query = () => new URLSearchParams(location.search).get('tour');

// Starts the tour of a view by itself, once, unless the user saw it already.
export function autoTour(name, delay) {
  const q = query();
  if (q === '0') return;
  if (forced === null) forced = q === null ? 0 : Math.max(1, Math.floor(Number(q)) || 1);
  if (!forced && load(tourKey(name))) return;
  setTimeout(() => {
    if (ask('guideIsOpen') || tour.name || viewTour() !== name) return;
    const n = forced || 1;
    // Used up: later automatic tours ask the completion flags again.
    forced = 0;
    tourStart(name, n);
  }, delay);
}

let wired = false;
function wire() {
  if (wired) return;
  wired = true;
  document.addEventListener('keydown', onKey, true);
  window.addEventListener('resize', () => (tour.sig = ''));
  $('tourCard').addEventListener('click', (e) => {
    const b = e.target.closest('[data-act]');
    if (!b) return;
    const act = b.dataset.act;
    if (act === 'next') tourMove(1);
    else if (act === 'back') tourMove(-1);
    else if (act === 'skip') tourEnd('skip');
    else if (act === 'guide') {
      tourEnd('done');
      emit('openGuide');
    }
  });
}

addView({
  name: 'tour',
  boot: wire,
  lang: tourRender,
  pinShown() {
    if (tour.name && tour.name !== 'pin') tourEnd('close');
    if (!load(tourKey('client'))) autoTour('pin', 450);
  },
  enterSend() {
    if (tour.name === 'pin') tourEnd('done');
    autoTour('client', 900);
  },
  startHost() {
    autoTour('host', 700);
  },
  closeOverlays(who) {
    if (who !== 'tour') tourEnd('close');
  },
  startTour(n = 1) {
    const name = viewTour();
    if (name) tourStart(name, n);
  },
  hasTour: () => (viewTour() ? true : null),
});
