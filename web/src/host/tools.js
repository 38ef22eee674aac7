// The host console's helper buttons: open the save folder in the file
// manager, open the port in the firewall, add the program to the file
// manager's right-click menu. Each shows its answer next to itself through
// setT, so it follows the page's language. Single page thread.
import { page } from '../state.js';
import { addView } from '../views.js';
import { api, errInfo } from '../api.js';
import { I18N, infoText } from '../i18n.js';
import { $, setT, applyStatic } from '../dom.js';

// On this desktop the Windows-named items are the firewall, the file
// manager and its right-click menu; the keys are the page's usual ones.
Object.assign(I18N.en, {
  'h.toolsTitle': 'This computer',
  'h.fwBtn': 'Allow in the firewall',
  'h.fwWait': 'Confirm the administrator prompt…',
  'h.fwOk': 'Done. Try opening the address on the Mac again.',
  'h.sendToBtn': 'Add to the file manager’s right-click menu',
  'h.sendToOk': 'Done. Now right-click a file in the file manager → “{0}”.',
});
Object.assign(I18N.ru, {
  'h.toolsTitle': 'Этот компьютер',
  'h.fwBtn': 'Разрешить в брандмауэре',
  'h.fwWait': 'Подтвердите запрос прав администратора…',
  'h.fwOk': 'Готово. Попробуйте снова открыть адрес на Mac.',
  'h.sendToBtn': 'Добавить в контекстное меню файлового менеджера',
  'h.sendToOk': 'Готово. Теперь щёлкните файл правой кнопкой в файловом менеджере → «{0}».',
});

const CARD = `
<div class="card host-tools" id="hostTools">
  <h2 class="card-h" data-i18n="h.toolsTitle"></h2>
  <div class="tool-row">
    <button id="openDirBtn" type="button" class="btn small" data-i18n="btn.openFolder"></button>
  </div>
  <div class="tool-row" id="fwRow" hidden>
    <button id="fwBtn" type="button" class="btn small" data-i18n="h.fwBtn"></button>
    <p id="fwMsg" class="muted" role="status"></p>
  </div>
  <div class="tool-row" id="sendToRow" hidden>
    <button id="sendToBtn" type="button" class="btn small" data-i18n="h.sendToBtn"></button>
    <p id="sendToMsg" class="muted" role="status"></p>
  </div>
</div>`;

let hostInfo = null; // the last /api/host/info answer

async function loadInfo() {
  try {
    hostInfo = await api('/api/host/info');
  } catch {
    return; // the buttons stay as they are; the next start asks again
  }
  $('fwRow').hidden = !hostInfo.canFirewall;
  $('sendToRow').hidden = !hostInfo.canSendTo;
}

function build() {
  const slot = document.createElement('div');
  slot.id = 'hostToolsSlot';
  slot.className = 'slot';
  slot.innerHTML = CARD;
  $('v-host').append(slot);
  applyStatic(slot);

  $('openDirBtn').addEventListener('click', async () => {
    try {
      await api('/api/host/open', { method: 'POST' });
    } catch (e) {
      alert(infoText(errInfo(e)));
    }
  });
  $('fwBtn').addEventListener('click', async () => {
    const b = $('fwBtn');
    setT('fwMsg', 'h.fwWait');
    b.disabled = true;
    try {
      await api('/api/host/firewall', { method: 'POST' });
      setT('fwMsg', 'h.fwOk');
    } catch (e) {
      setT('fwMsg', errInfo(e));
    }
    b.disabled = false;
  });
  $('sendToBtn').addEventListener('click', async () => {
    const b = $('sendToBtn');
    b.disabled = true;
    setT('sendToMsg', null);
    try {
      await api('/api/host/sendto', { method: 'POST' });
      const name = (hostInfo && typeof hostInfo.sendToName === 'string' && hostInfo.sendToName) || 'Talmora Transfer';
      setT('sendToMsg', { key: 'h.sendToOk', args: [name] });
    } catch (e) {
      setT('sendToMsg', errInfo(e));
    }
    b.disabled = false;
  });
  loadInfo();
}

addView({
  name: 'hostTools',
  startHost() {
    if (page.isHostView) build();
  },
  lang() {
    const slot = $('hostToolsSlot');
    if (slot) applyStatic(slot);
  },
});
