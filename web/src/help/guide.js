// The step-by-step guide: a list of scenarios, each a few illustrated steps.
import { t } from '../i18n.js';
import { esc } from '../format.js';
import { $, cycleFocus, arrowsTaken, focusBack } from '../dom.js';
import { addView, ask, emit } from '../views.js';
import { icon, illus, realPort } from './illus.js';
import { SCEN, stepKey } from './content.js';

function stepArgs(step) {
  if (step === 'url') return [realPort()];
  if (step === 'saved') {
    const dir = ask('saveDir');
    return [dir ? String(dir) : t('mk.defDir').replace('\\', ' → ')];
  }
  return [];
}

const guide = { open: false, sc: null, i: 0, prevFocus: null };
export const guideIsOpen = () => guide.open;

export function guideOpen(sc, step = 1) {
  emit('closeOverlays', 'guide');
  guide.sc = Object.prototype.hasOwnProperty.call(SCEN, sc) ? sc : null;
  const n = guide.sc ? SCEN[guide.sc].steps.length : 1;
  guide.i = Math.min(Math.max(0, (Math.floor(Number(step)) || 1) - 1), n - 1);
  if (!guide.open) {
    guide.prevFocus = document.activeElement;
    document.documentElement.classList.add('no-scroll');
  }
  guide.open = true;
  $('guide').hidden = false;
  guideRender();
  focusFirst();
}

function focusFirst() {
  const b = $('gBody').querySelector('button') || $('gFoot').querySelector('button');
  if (b) b.focus({ preventScroll: true });
}

export function guideClose(silent = false) {
  if (!guide.open) return;
  guide.open = false;
  $('guide').hidden = true;
  document.documentElement.classList.remove('no-scroll');
  const f = guide.prevFocus;
  guide.prevFocus = null;
  if (silent) return;
  focusBack(f && !$('guide').contains(f) ? f : null);
}

export function guideMove(d) {
  if (!guide.open || !guide.sc) return;
  const n = SCEN[guide.sc].steps.length;
  const j = guide.i + d;
  if (j < 0) {
    guide.sc = null;
    guide.i = 0;
  } else if (j >= n) return guideClose();
  else guide.i = j;
  guideRender();
  focusFirst();
}

const btn = (act, key, cls = '') => `<button type="button" class="btn small ${cls}" data-act="${act}">${esc(t(key))}</button>`;

// Re-rendering replaces the focused button: the focus moves to its successor.
export function guideRender() {
  if (!guide.open) return;
  const had = $('guide').contains(document.activeElement);
  guideDraw();
  if (had && !$('guide').contains(document.activeElement)) focusFirst();
}

function guideDraw() {
  if (!guide.sc) {
    $('gBody').innerHTML =
      `<p class="lead">${esc(t('g.lead'))}</p><div class="g-list">` +
      Object.entries(SCEN)
        .map(
          ([k, s]) =>
            `<button type="button" class="g-sc" data-sc="${k}"><span class="g-icons">${icon(s.icons[0])}<span aria-hidden="true">${s.arrow}</span>${icon(s.icons[1])}</span>` +
            `<span class="g-sc-t">${esc(t(`g.sc.${k}.t`))}</span><span class="g-sc-d">${esc(t(`g.sc.${k}.d`))}</span></button>`,
        )
        .join('') +
      `</div><p class="muted g-note">${esc(t('g.note'))}</p>`;
    $('gFoot').innerHTML = btn('close', 'g.skip', 'ghost') + (ask('hasTour') ? btn('tips', 'g.tips') : '');
    return;
  }
  const s = SCEN[guide.sc];
  const n = s.steps.length;
  const step = s.steps[guide.i];
  const args = stepArgs(step).map((a) => esc(a));
  const bars = s.steps.map((_, i) => `<i class="${i <= guide.i ? 'on' : ''}"></i>`).join('');
  $('gBody').innerHTML =
    `<div class="g-chip">${icon(s.icons[0])}<span aria-hidden="true">${s.arrow}</span>${icon(s.icons[1])}<span>${esc(t(`g.sc.${guide.sc}.t`))}</span></div>` +
    `<div class="g-bars" aria-hidden="true">${bars}</div>` +
    `<p class="g-count">${esc(t('g.stepN', guide.i + 1, n))}</p>` +
    `<div class="g-ill">${illus(step, guide.sc)}</div>` +
    `<h3 class="g-step-t"><span class="g-num">${guide.i + 1}</span>${esc(t(stepKey(guide.sc, step, 't')))}</h3>` +
    // The bodies hold simple markup of our own; the arguments are escaped.
    `<p class="g-step-b">${t(stepKey(guide.sc, step, 'b'), ...args)}</p>`;
  const last = guide.i === n - 1;
  $('gFoot').innerHTML =
    (last ? '' : btn('close', 'g.skip', 'ghost')) +
    `<span class="g-gap"></span>` +
    btn('back', guide.i === 0 ? 'g.toList' : 'g.back') +
    btn('next', last ? 'g.finish' : 'g.next', 'primary');
}

function onKey(e) {
  if (!guide.open) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    return guideClose();
  }
  const box = $('guide');
  if (e.key === 'Tab') {
    if (cycleFocus([...box.querySelectorAll('button')].filter((b) => !b.disabled && b.offsetParent !== null), e.shiftKey)) e.preventDefault();
    return;
  }
  if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
  if (arrowsTaken()) return;
  e.preventDefault();
  guideMove(e.key === 'ArrowRight' ? 1 : -1);
}

let wired = false;
function wire() {
  if (wired) return;
  wired = true;
  document.addEventListener('keydown', onKey, true);
  $('guide').addEventListener('click', (e) => {
    if (e.target === $('guide')) return guideClose();
    const sc = e.target.closest('[data-sc]');
    if (sc) return guideOpen(sc.dataset.sc, 1);
    const b = e.target.closest('[data-act]');
    if (!b) return;
    const act = b.dataset.act;
    if (act === 'close') guideClose();
    else if (act === 'next') guideMove(1);
    else if (act === 'back') guideMove(-1);
    else if (act === 'tips') {
      guideClose(true);
      setTimeout(() => emit('startTour', 1), 50);
    }
  });
  $('gClose').addEventListener('click', () => guideClose());
}

addView({
  name: 'guide',
  boot() {
    wire();
    const q = new URLSearchParams(location.search);
    if (q.has('guide')) guideOpen(q.get('guide'), q.get('step') || 1);
  },
  lang: guideRender,
  hostInfo: guideRender,
  // The drawings show the program's version, known once the first answer came.
  pinShown: guideRender,
  enterSend: guideRender,
  startHost: guideRender,
  openGuide: () => guideOpen(null),
  closeOverlays(who) {
    if (who !== 'guide') guideClose(true);
  },
  guideIsOpen: () => (guide.open ? true : null),
});
