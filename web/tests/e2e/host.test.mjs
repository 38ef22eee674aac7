// The host console's helper buttons against the real program, whose PATH
// holds only stub programs: xdg-open and pkexec record their arguments,
// firewall-cmd says firewalld runs. Each button's answer shows next to it
// (the folder button's failure with the folder's path to copy), in both
// languages.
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

test('the folder button opens the save folder; when it cannot, the page gives the path to copy', { skip: why || false }, async () => {
  const page = await hostPage();
  const before = calls('xdg-open').length;
  await page.click('#openDirBtn');
  assert.equal((await waitCalls('xdg-open', before + 1))[before], prog.dir);
  assert.equal(await page.isVisible('#openFail'), false);
  // The outbox card's own button, which its "Other ways to send" names,
  // opens the outbox folder.
  await page.click('#openOutBtn');
  assert.equal((await waitCalls('xdg-open', before + 2))[before + 1], join(prog.dir, 'To Mac'));
  assert.equal(await page.isVisible('#openOutFail'), false);

  // xdg-open that cannot start at all, and one that starts and says the
  // desktop has no way to open folders (as on a bare system), at a phone's
  // and a desktop's width, in both languages.
  const cases = [
    { width: 390, lang: 'en', script: null, msg: /^Couldn’t open the folder: /, how: 'Open it yourself in your file manager; this is the folder:', copy: 'Copy path', copied: 'The path is copied.' },
    { width: 1280, lang: 'ru', script: "echo 'xdg-open: no method available for opening' >&2\nexit 3\n", msg: /^Не удалось открыть папку: xdg-open: /, how: 'Откройте её сами в файловом менеджере — вот эта папка:', copy: 'Скопировать путь', copied: 'Путь скопирован.' },
    { width: 390, lang: 'en', script: "exit 3\n", msg: /^Couldn’t open the folder: xdg-open: no program to open folders with \(status 3\)$/, how: 'Open it yourself in your file manager; this is the folder:', copy: 'Copy path', copied: 'The path is copied.' },
  ];
  const ctx = await browser.newContext({ locale: 'en-US' });
  await ctx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: prog.host.replace(/\/$/, '') });
  for (const c of cases) {
    const p = await ctx.newPage();
    await p.setViewportSize({ width: c.width, height: 900 });
    await p.goto(prog.host);
    await p.locator('#hostTools').waitFor();
    await p.click(`[data-setlang=${c.lang}]`);
    if (c.script === null) chmodSync(join(bin, 'xdg-open'), 0o644);
    else stub('xdg-open', `printf '%s\\n' "$@" >> '${log('xdg-open')}'\n` + c.script);
    let alerted = false;
    p.on('dialog', async (d) => { alerted = true; await d.dismiss(); });
    await p.click('#openDirBtn');
    await p.locator('#openFail').waitFor({ state: 'visible' });
    assert.match(await p.textContent('#openFailMsg'), c.msg, JSON.stringify(c));
    assert.equal(await p.textContent('#openFailHow'), c.how);
    assert.equal(await p.inputValue('#openFailPath'), prog.dir);
    assert.equal(await p.textContent('#openFailCopy'), c.copy);
    assert.equal(alerted, false);
    // The whole path fits the card at this width: nothing runs off the screen.
    const box = await p.locator('#openFail').boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= c.width, `${box.x}+${box.width} within ${c.width}`);
    await p.click('#openFailCopy');
    await p.locator('#openFailCopied', { hasText: c.copied }).waitFor();
    assert.equal(await p.evaluate(() => navigator.clipboard.readText()), prog.dir);
    chmodSync(join(bin, 'xdg-open'), 0o755);
    stub('xdg-open', `printf '%s\\n' "$@" >> '${log('xdg-open')}'\n`);
    // It works again: the advice goes.
    await p.click('#openDirBtn');
    await p.locator('#openFail').waitFor({ state: 'hidden' });
    await p.close();
  }
  await ctx.close();
  await page.context().close();
});
