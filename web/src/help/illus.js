// The guide's and the tour's drawings, made of markup (no image files). Each
// returns HTML; every text from outside passes through esc.
import { t } from '../i18n.js';
import { esc } from '../format.js';
import { page } from '../state.js';
import { ask } from '../views.js';
import { qrSvg } from '../qr.js';

// The address a device should open: the host's own main address in the host
// console, this page's address elsewhere (unless that is "localhost"), else a sample.
export function realAddr() {
  const a = page.isHostView ? ask('hostAddr') : null;
  if (a) return String(a);
  if (!page.isHostView && location.hostname && location.hostname !== 'localhost') return location.host;
  return '192.168.1.20:8080';
}
export const realPort = () => {
  const m = /:(\d+)$/.exec(realAddr());
  return m ? m[1] : '8080';
};
// The PIN is shown only on the PC itself.
export function realPin() {
  const pin = page.isHostView ? String(ask('hostPin') || '') : '';
  if (!pin) return '••• •••';
  return pin.length === 6 ? pin.slice(0, 3) + ' ' + pin.slice(3) : pin;
}

const ICONS = {
  laptop: '<svg viewBox="0 0 32 32" aria-hidden="true"><rect x="6" y="7" width="20" height="13" rx="2"/><path d="M3 24h26"/></svg>',
  pc: '<svg viewBox="0 0 32 32" aria-hidden="true"><rect x="4" y="5" width="24" height="16" rx="2"/><path d="M12 27h8M16 21v6"/></svg>',
  phone: '<svg viewBox="0 0 32 32" aria-hidden="true"><rect x="10" y="3" width="12" height="26" rx="3"/><path d="M15 25h2"/></svg>',
  router: '<svg viewBox="0 0 32 32" aria-hidden="true"><rect x="5" y="17" width="22" height="8" rx="2"/><path d="M10 17l-2-7M22 17l2-7M12 10a6 6 0 0 1 8 0"/></svg>',
};
export const icon = (name) => `<span class="ico ico-${name}">${ICONS[name] || ''}</span>`;

const win = (title, body, cls = '') =>
  `<div class="mk-win ${cls}"><div class="mk-bar"><i></i><i></i><i></i><span>${esc(title)}</span></div><div class="mk-in">${body}</div></div>`;

function consoleWin() {
  const ver = page.appVer || '3.0';
  const url = `http://${realAddr()}/`;
  return win(
    `Talmora Transfer ${ver}`,
    `<div class="mk-con"><div><p>${esc(t('mk.con1'))}</p><p class="mk-big mono">http://${esc(realAddr())}</p>` +
      `<p>${esc(t('mk.conPin'))}: <b class="mono">${esc(realPin())}</b></p><p class="mk-dim">${esc(t('mk.con2'))}</p></div>` +
      `<div class="mk-qr">${qrSvg(url)}</div></div>`,
    'mk-term',
  );
}

function network(other = 'laptop', otherKey = 'mk.mac') {
  return (
    `<div class="mk-net"><div class="mk-dev">${icon(other)}<span>${esc(t(otherKey))}</span></div>` +
    `<div class="mk-link"><span>${esc(t('mk.wifi'))}</span></div>` +
    `<div class="mk-dev">${icon('router')}<span>${esc(t('mk.router'))}</span></div>` +
    `<div class="mk-link"><span>${esc(t('mk.cable'))}</span></div>` +
    `<div class="mk-dev">${icon('pc')}<span>${esc(t('mk.pc'))}</span></div></div>`
  );
}

const browser = (body, addr = realAddr()) =>
  `<div class="mk-win"><div class="mk-bar"><i></i><i></i><i></i><span class="mk-url mono">http://${esc(addr)}</span></div><div class="mk-in">${body}</div></div>`;

const pinPage = () =>
  browser(`<p class="mk-c">${esc(t('pin.h'))}</p><div class="mk-pin mono">${esc(realPin())}</div><div class="mk-btn">${esc(t('pin.btn'))}</div>`);

const dropZone = (key) =>
  `<div class="mk-drop"><b>${esc(t(key))}</b><div class="mk-btn">${esc(t('mk.add'))}</div></div>`;

const files = (marks = ['', '', '']) =>
  `<ul class="mk-files">${['mk.f1', 'mk.f2', 'mk.f3'].map((k, i) => `<li><span>${esc(t(k))}</span><em>${esc(marks[i])}</em></li>`).join('')}</ul>`;

const progress = () =>
  `<div class="mk-prog"><div class="mk-row"><b>${esc(t('mk.sendingTo'))}</b><b>64%</b></div><div class="mk-track"><i style="width:64%"></i></div>${files(['✓', '64%', ''])}</div>`;

const textPad = () =>
  `<div class="mk-pair">${browser(`<div class="mk-text">${esc(t('mk.txSample'))}</div>`)}` +
  `<div class="mk-phone">${icon('phone')}<div class="mk-text">${esc(t('mk.txSample'))}<small>${esc(t('mk.txFrom'))}</small></div></div></div>`;

function desk(caption) {
  return (
    `<div class="mk-desk"><div class="mk-screen">${icon('pc')}<span>${esc(t('mk.pc'))}</span></div>` +
    `<div class="mk-cursor" aria-hidden="true">➜</div><div class="mk-screen">${icon('laptop')}<span>${esc(t('mk.mac'))}</span></div></div>` +
    `<p class="mk-cap">${esc(caption)}</p>`
  );
}

// Illustration names used by the tour and the guide.
export function illus(name, scen = '') {
  const other = scen === 'phone' || scen === 'text' ? ['phone', 'mk.phone'] : scen === 'pc2pc' ? ['pc', 'mk.pc2'] : ['laptop', 'mk.mac'];
  switch (name) {
    case 'run':
      return consoleWin();
    case 'net':
      return network(...other);
    case 'url':
      return browser(`<p class="mk-c">${esc(t('boot.wait'))}</p>`);
    case 'pin':
      return pinPage();
    case 'drop':
    case 'pick':
      return browser(dropZone('c.dropIdle'));
    case 'dropPC':
      return win('Talmora Transfer', dropZone('h.dropIdle'));
    case 'progress':
      return progress();
    case 'saved':
      return win('Talmora Transfer', files());
    case 'fromPC':
      return browser(`<p class="mk-c"><b>${esc(t('mk.pc'))}</b></p>${files(['↓', '↓', '↓'])}`);
    case 'status':
      return win('Talmora Transfer', files(['✓', '✓', '…']));
    case 'type':
    case 'see':
      return textPad();
    case 'app':
      return `<div class="mk-desk"><div class="mk-screen">${icon('laptop')}<span>${esc(t('od.section'))}</span></div></div>`;
    case 'enable':
      return desk(t('mk.mac') + ' ← ' + t('mk.pc'));
    case 'connect':
      return desk('PIN ' + realPin());
    case 'use':
      return desk(page.lang === 'ru' ? 'курсор переходит →' : 'cursor crosses →');
    case 'clip':
      return desk(page.lang === 'ru' ? 'копировать ⇄ вставить' : 'copy ⇄ paste');
    case 'files':
      return desk(page.lang === 'ru' ? 'файлы ⇄ другой экран' : 'files ⇄ other screen');
    case 'hot':
      return desk('Ctrl+Alt+Home');
    default:
      return '';
  }
}
