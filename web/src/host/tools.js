// The host console's helper buttons: open the save folder in the file
// manager (when that fails, its path with a copy button), open the port in
// the firewall, add the program to the file manager's right-click menu. Each
// shows its answer next to itself through setT, so it follows the page's
// language. Single page thread.
import { page } from '../state.js';
import { addView } from '../views.js';
import { api, errInfo } from '../api.js';
import { I18N } from '../i18n.js';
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
  'h.openFailHow': 'Open it yourself in your file manager; this is the folder:',
  'h.copyPath': 'Copy path',
  'h.copied': 'The path is copied.',
  'h.copyFailed': 'Couldn’t copy: select the path and copy it by hand.',
});
Object.assign(I18N.ru, {
  'h.toolsTitle': 'Этот компьютер',
  'h.fwBtn': 'Разрешить в брандмауэре',
  'h.fwWait': 'Подтвердите запрос прав администратора…',
  'h.fwOk': 'Готово. Попробуйте снова открыть адрес на Mac.',
  'h.sendToBtn': 'Добавить в контекстное меню файлового менеджера',
  'h.sendToOk': 'Готово. Теперь щёлкните файл правой кнопкой в файловом менеджере → «{0}».',
  'h.openFailHow': 'Откройте её сами в файловом менеджере — вот эта папка:',
  'h.copyPath': 'Скопировать путь',
  'h.copied': 'Путь скопирован.',
  'h.copyFailed': 'Не удалось скопировать: выделите путь и скопируйте его вручную.',
});

const CARD = `
<div class="card host-tools" id="hostTools">
  <h2 class="card-h" data-i18n="h.toolsTitle"></h2>
  <div class="tool-row">
    <button id="openDirBtn" type="button" class="btn small" data-i18n="btn.openFolder"></button>
    <div id="openFail" class="open-fail" hidden>
      <p id="openFailMsg" role="alert"></p>
      <p id="openFailHow" data-i18n="h.openFailHow"></p>
      <div class="path-copy">
        <input id="openFailPath" class="path-box" type="text" readonly translate="no" spellcheck="false" aria-labelledby="openFailHow">
        <button id="openFailCopy" type="button" class="btn small ghost" data-i18n="h.copyPath"></button>
      </div>
      <p id="openFailCopied" class="muted" role="status"></p>
    </div>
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

// The file manager could not be started: what went wrong, and the folder's
// path to open by hand.
function showOpenFailure(info) {
  setT('openFailMsg', info);
  $('openFailPath').value = (hostInfo && typeof hostInfo.dir === 'string' && hostInfo.dir) || '';
  $('openFail').hidden = false;
}

async function copyFolderPath() {
  const box = $('openFailPath');
  let done = false;
  try {
    await navigator.clipboard.writeText(box.value);
    done = true;
  } catch {
    // Without the clipboard interface the selection is copied instead.
    box.focus();
    box.select();
    try {
      done = document.execCommand('copy');
    } catch {
      done = false;
    }
  }
  setT('openFailCopied', done ? 'h.copied' : 'h.copyFailed');
}

function build() {
  const slot = document.createElement('div');
  slot.id = 'hostToolsSlot';
  slot.className = 'slot';
  slot.innerHTML = CARD;
  $('v-host').append(slot);
  applyStatic(slot);

  $('openDirBtn').addEventListener('click', async () => {
    $('openFail').hidden = true;
    setT('openFailCopied', null);
    try {
      await api('/api/host/open', { method: 'POST' });
    } catch (e) {
      showOpenFailure(errInfo(e));
    }
  });
  $('openFailCopy').addEventListener('click', copyFolderPath);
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
