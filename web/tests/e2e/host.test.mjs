// The host console's helper buttons against the real program, whose PATH
// holds only stub programs: xdg-open and pkexec record their arguments,
// firewall-cmd says firewalld runs. Each button's answer shows next to it
// (the folder button's failure in an alert), in both languages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync, existsSync, chmodSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Program, launchBrowser, missing, sleep } from './harness.mjs';

const why = missing();
let browser;
let prog;
let bin;

const log = (name) => join(prog.root, name + '.log');
const calls = (name) => (existsSync(log(name)) ? readFileSync(log(name), 'utf8').split('\n').filter(Boolean) : []);

// Only shell builtins, since the PATH holds nothing else.
function stub(name, body) {
  const p = join(bin, name);
  writeFileSync(p, '#!/bin/sh\n' + body);
  chmodSync(p, 0o755);
}
const pkexecAnswers = (rc) => writeFileSync(join(prog.root, 'pkexec.rc'), rc + '\n');

async function waitCalls(name, n) {
  for (let i = 0; i < 200 && calls(name).length < n; i++) await sleep(25);
  return calls(name);
}

before(async () => {
  if (why) return;
  browser = await launchBrowser();
  prog = new Program('host');
  bin = join(prog.root, 'bin');
  mkdirSync(bin);
  stub('xdg-open', `printf '%s\\n' "$@" >> '${log('xdg-open')}'\n`);
  stub('pkexec', `for a in "$@"; do printf '%s\\n' "$a"; done >> '${log('pkexec')}'\nread rc < '${prog.root}/pkexec.rc'\nexit $rc\n`);
  stub('firewall-cmd', 'exit 0\n');
  pkexecAnswers(0);
  prog.env = {
    PATH: bin,
    XDG_DATA_HOME: join(prog.root, 'data'),
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=' + join(prog.root, 'no-bus'),
    DBUS_SYSTEM_BUS_ADDRESS: 'unix:path=' + join(prog.root, 'no-bus'),
  };
  await prog.start();
});

after(async () => {
  if (browser) await browser.close();
  if (prog) await prog.cleanup();
});

async function hostPage() {
  const page = await (await browser.newContext({ locale: 'en-US' })).newPage();
  await page.goto(prog.host);
  await page.locator('#hostTools').waitFor();
  return page;
}

test('the firewall button runs the helper once the administrator agrees', { skip: why || false }, async () => {
  const page = await hostPage();
  await page.locator('#fwBtn').waitFor({ state: 'visible' });
  assert.equal(await page.textContent('#fwBtn'), 'Allow in the firewall');
  await page.click('#fwBtn');
  await page.locator('#fwMsg', { hasText: 'Done. Try opening the address on the Mac again.' }).waitFor();
  assert.equal(await page.isEnabled('#fwBtn'), true);
  const argv = calls('pkexec');
  assert.equal(argv.length, 2);
  assert.match(argv[0], /\/talmora-transfer-firewall$/);
  assert.equal(argv[1], String(prog.port));

  // The prompt dismissed: the error, in the page's language, and the button usable again.
  pkexecAnswers(126);
  await page.click('#fwBtn');
  await page.locator('#fwMsg', { hasText: 'That didn’t work. The administrator prompt may have been declined.' }).waitFor();
  assert.equal(await page.isEnabled('#fwBtn'), true);
  await page.click('[data-setlang=ru]');
  assert.equal(await page.textContent('#fwMsg'), 'Не получилось. Возможно, запрос прав администратора был отклонён.');
  assert.equal(await page.textContent('#fwBtn'), 'Разрешить в брандмауэре');
  pkexecAnswers(0);
  await page.context().close();
});

test('the right-click menu button writes the entries and names the item', { skip: why || false }, async () => {
  const page = await hostPage();
  await page.locator('#sendToBtn').waitFor({ state: 'visible' });
  assert.equal(await page.textContent('#sendToBtn'), 'Add to the file manager’s right-click menu');
  await page.click('#sendToBtn');
  await page.locator('#sendToMsg', { hasText: 'Done. Now right-click a file in the file manager → “Talmora Transfer to Mac”.' }).waitFor();
  assert.ok(existsSync(join(prog.root, 'data', 'applications', 'talmora-transfer-sendto.desktop')));
  await page.click('[data-setlang=ru]');
  assert.equal(await page.textContent('#sendToMsg'),
    'Готово. Теперь щёлкните файл правой кнопкой в файловом менеджере → «Talmora Transfer to Mac».');
  await page.context().close();
});

test('the folder button opens the save folder, and a failure comes as an alert', { skip: why || false }, async () => {
  const page = await hostPage();
  const before = calls('xdg-open').length;
  await page.click('#openDirBtn');
  assert.equal((await waitCalls('xdg-open', before + 1))[before], prog.dir);

  chmodSync(join(bin, 'xdg-open'), 0o644);
  const dialog = new Promise((resolve) => page.once('dialog', async (d) => { resolve(d.message()); await d.dismiss(); }));
  await page.click('#openDirBtn');
  assert.match(await dialog, /^Couldn’t open the folder: /);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  await page.context().close();
});
