// The header's help button and its menu: the guide and the current view's tour.
import { $ } from '../dom.js';
import { addView, ask, emit } from '../views.js';

const items = () => [...$('helpMenu').querySelectorAll('[role=menuitem]')].filter((b) => !b.hidden);

export function menuOpen() {
  $('miTour').hidden = !ask('hasTour');
  $('helpMenu').hidden = false;
  $('btnHelp').setAttribute('aria-expanded', 'true');
  $('miGuide').focus();
}

export function menuClose(refocus = false) {
  if ($('helpMenu').hidden) return;
  $('helpMenu').hidden = true;
  $('btnHelp').setAttribute('aria-expanded', 'false');
  if (refocus) $('btnHelp').focus();
}

function wire() {
  $('btnHelp').addEventListener('click', () => ($('helpMenu').hidden ? menuOpen() : menuClose()));
  $('miGuide').addEventListener('click', () => {
    menuClose();
    emit('openGuide');
  });
  $('miTour').addEventListener('click', () => {
    menuClose();
    emit('startTour', 1);
  });
  $('helpMenu').addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      return menuClose(true);
    }
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    const list = items();
    const i = list.indexOf(document.activeElement);
    const d = e.key === 'ArrowDown' ? 1 : -1;
    list[(i + d + list.length) % list.length].focus();
  });
  document.addEventListener('click', (e) => {
    if (!$('helpWrap').contains(e.target)) menuClose();
  });
}

addView({
  name: 'helpMenu',
  boot: wire,
  closeOverlays: () => menuClose(),
});
