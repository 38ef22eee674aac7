// The page as a person on a phone meets it, against the real Linux program:
// how it names the computer and the device, and names that fake their
// extension. Phone (390×844 and 320×568,
// touch) and desktop widths, both languages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { mkdirSync, writeFileSync } from 'node:fs';
import { Program, launchBrowser, missing, login, throttle } from './harness.mjs';

const why = missing();
let browser;
let prog;
let hostName = '';

const iPhone =
  'Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1';
const sizes = { phone: { width: 390, height: 844 }, small: { width: 320, height: 568 }, desktop: { width: 1280, height: 860 } };

// A context as the phone or the desktop browser opens the page.
function device(browser, { lang = 'en', size = 'phone' } = {}) {
  const touch = size !== 'desktop';
  return browser.newContext({
    viewport: sizes[size],
    ...(touch ? { isMobile: true, hasTouch: true, userAgent: iPhone } : {}),
    locale: lang === 'ru' ? 'ru-RU' : 'en-US',
  });
}
const withLang = (url, lang) => url + '?lang=' + lang;
const bodyText = (page) => page.evaluate(() => document.body.innerText);

before(async () => {
  if (why) return;
  prog = await new Program('phone').start();
  mkdirSync(join(prog.dir, 'To Mac'), { recursive: true });
  // Two offered files, one of them a name that fakes its extension.
  writeFileSync(join(prog.dir, 'To Mac', 'report\u202Egpj.exe'), 'x');
  writeFileSync(join(prog.dir, 'To Mac', 'plain.txt'), 'y');
  hostName = (await (await fetch(prog.host + 'api/whoami')).json()).name;
  browser = await launchBrowser();
});
after(async () => {
  if (browser) await browser.close();
  if (prog) await prog.cleanup();
});

const texts = {
  en: { pinLead: 'The PIN is shown in the Talmora Transfer window on the computer.', files: 'Files on ', back: /download it back to the iPhone\.$/, all: 'Download all' },
  ru: { pinLead: 'PIN-код показан в окне Talmora Transfer на компьютере.', files: 'Файлы на компьютере ', back: /скачать его обратно на iPhone\.$/, all: 'Скачать всё' },
};

for (const lang of ['en', 'ru']) {
  test(`${lang}: the Linux build names the computer by its host name and the phone as an iPhone, never Windows`, { skip: why || false, timeout: 60000 }, async () => {
    const ctx = await device(browser, { lang });
    const page = await ctx.newPage();
    await page.goto(withLang(prog.client, lang));
    await page.locator('#v-pin').waitFor({ state: 'visible' });
    assert.equal(await page.textContent('#pinLead'), texts[lang].pinLead);
    assert.doesNotMatch(await bodyText(page), /Windows/);
    // Before the login the device learns the system, not the host name.
    const who = await page.evaluate(() => fetch('/api/whoami').then((r) => r.json()));
    assert.equal(who.os, 'linux');
    assert.equal(who.name, '');

    await page.fill('#pinInput', prog.pin);
    await page.click('#pinBtn');
    await page.locator('#v-send').waitFor({ state: 'visible' });
    await page.locator('#inList a.dl-link').nth(1).waitFor();
    if (hostName) {
      await page.locator('#peerName', { hasText: hostName }).waitFor();
      assert.equal(await page.textContent('#remoteCard h2'), texts[lang].files + hostName);
    }
    assert.match(await page.textContent('#remoteDesc'), texts[lang].back);
    assert.equal(await page.textContent('#inAll'), texts[lang].all);
    assert.doesNotMatch(await bodyText(page), /Windows/);
    await ctx.close();
  });
}

test('Russian calls Raz udiz «Один стол» on the card and in the guide', { skip: why || false, timeout: 60000 }, async () => {
  const ctx = await device(browser, { lang: 'ru', size: 'desktop' });
  const page = await ctx.newPage();
  await page.goto(prog.host + '?lang=ru&guide=onedesk&step=2');
  await page.locator('#v-host').waitFor({ state: 'visible' });
  await page.locator('#guide:not([hidden])').waitFor();
  const text = await bodyText(page);
  assert.match(text, /«Один стол»/);
  assert.doesNotMatch(text, /Raz udiz/);
  await ctx.close();
});

test('names with bidirectional controls show them on every list, on the phone and the host', { skip: why || false, timeout: 90000 }, async () => {
  const fake = 'invoice\u202Efdp.exe';
  const shown = 'invoice\\u202Efdp.exe';
  const ctx = await device(browser, { lang: 'en' });
  const page = await ctx.newPage();
  await login(page, prog);
  await page.setInputFiles('#inFiles', [{ name: fake, mimeType: 'application/octet-stream', buffer: Buffer.from('pdf?') }]);
  await page.locator('#doneList', { hasText: shown }).waitFor({ state: 'attached' });
  // The notice of the offered files sits at the foot of the screen, over the list.
  await page.click('#toastX');
  await page.click('#remoteSum');
  await page.locator('#remoteList', { hasText: shown }).waitFor();
  await page.locator('#inList', { hasText: 'report\\u202Egpj.exe' }).waitFor();
  for (const id of ['doneList', 'remoteList', 'inList']) {
    const t = await page.textContent('#' + id);
    assert.ok(!t.includes('\u202E'), `${id} shows the override as a mark: ${JSON.stringify(t)}`);
  }
  // The mark tells its code point.
  assert.equal(await page.getAttribute('#remoteList .bidi-mark', 'title'), 'U+202E');

  const host = await (await device(browser, { size: 'desktop' })).newPage();
  await host.goto(prog.host + '?lang=en');
  await host.locator('#actList', { hasText: shown }).waitFor();
  await host.locator('#outList', { hasText: 'report\\u202Egpj.exe' }).waitFor({ state: 'attached' });
  for (const id of ['actList', 'outList']) assert.ok(!(await host.textContent('#' + id)).includes('\u202E'), id);
  await host.context().close();
  await ctx.close();
});


// Every control a finger can reach on the send screen, smaller than 44×44 px.
const smallTargets = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('header button, main button, main a[href], main summary, main select, main label.switch')]
      .filter((e) => e.checkVisibility() && !e.closest('[hidden]'))
      .map((e) => ({ e, r: e.getBoundingClientRect() }))
      .filter(({ r }) => r.width < 44 || r.height < 44)
      .map(({ e, r }) => `${e.id || e.className || e.tagName} ${Math.round(r.width)}x${Math.round(r.height)}`),
  );
const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

for (const lang of ['en', 'ru']) {
  for (const size of ['phone', 'small']) {
    test(`${lang} ${size}: the notice keeps off the header and the PIN screen; controls are 44 px; one big "Choose files"`, { skip: why || false, timeout: 60000 }, async () => {
      const ctx = await device(browser, { lang, size });
      const page = await ctx.newPage();
      await page.goto(withLang(prog.client, lang));
      await page.locator('#v-pin').waitFor({ state: 'visible' });
      assert.ok(await page.isHidden('#toast'), 'no notice before the login');
      await page.fill('#pinInput', prog.pin);
      await page.click('#pinBtn');
      await page.locator('#toast:not([hidden])').waitFor();
      const toast = await page.locator('#toast').boundingBox();
      for (const sel of ['.top .langs', '#btnHelp']) {
        assert.ok(!overlaps(toast, await page.locator(sel).boundingBox()), `the notice covers ${sel}`);
      }
      assert.deepEqual(await smallTargets(page), []);
      assert.ok(await page.isHidden('#dropTitle'), 'nothing to drop on a touch screen');
      const choose = await page.locator('#lblFiles').boundingBox();
      assert.ok(choose.height >= 56 && choose.width >= sizes[size].width * 0.6, `a big "Choose files": ${JSON.stringify(choose)}`);

      // The notice goes with the login and stays away from the PIN screen.
      await ctx.clearCookies();
      await page.locator('#v-pin').waitFor({ state: 'visible' });
      assert.ok(await page.isHidden('#toast'));
      await ctx.close();
    });
  }
}

test('the PIN tour card leaves the PIN field visible at every phone width; after "Skip tour" no tour follows the login', { skip: why || false, timeout: 60000 }, async () => {
  for (const size of ['small', 'phone']) {
    const ctx = await device(browser, { size });
    // Tours not seen yet (the harness marks them seen on every page load).
    await ctx.addInitScript(() => {
      if (!sessionStorage.getItem('tours-kept')) for (const k of ['host', 'pin', 'client']) localStorage.removeItem('tmt-tour-' + k);
    });
    const page = await ctx.newPage();
    await page.goto(withLang(prog.client, 'ru'));
    await page.locator('#tourCard [data-act=next]').waitFor();
    await page.waitForFunction(() => {
      const c = document.getElementById('tourCard').getBoundingClientRect();
      const f = document.getElementById('pinInput').getBoundingClientRect();
      return c.bottom <= f.top || c.top >= f.bottom;
    }, null, { timeout: 3000 });
    if (size === 'phone') {
      await page.evaluate(() => sessionStorage.setItem('tours-kept', '1'));
      await page.click('#tourCard [data-act=skip]');
      await page.fill('#pinInput', prog.pin);
      await page.click('#pinBtn');
      await page.locator('#v-send').waitFor({ state: 'visible' });
      // The client tour would start 900 ms after the login.
      await page.waitForTimeout(1500);
      assert.ok(await page.isHidden('#tour'), 'no tour after the login');
    }
    await ctx.close();
  }
});

test('over plain http a phone is told to keep the screen on and how to paste by touch', { skip: why || false, timeout: 60000 }, async () => {
  const ctx = await device(browser, { lang: 'en' });
  // What a browser offers a page served over http from a home network.
  await ctx.addInitScript(() => {
    Object.defineProperty(Navigator.prototype, 'wakeLock', { get: () => undefined });
    Object.defineProperty(Clipboard.prototype, 'readText', { value: undefined });
  });
  const page = await ctx.newPage();
  await login(page, prog);
  await page.click('#txPaste');
  await page.locator('#txStatus', { hasText: 'Touch and hold the field, then choose “Paste”' }).waitFor();
  const cdp = await throttle(page, 64 * 1024);
  await page.setInputFiles('#inFiles', [{ name: 'long-video.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(3 << 20, 7) }]);
  await page.locator('#wakeNote', { hasText: 'Keep this screen on until the transfer ends' }).waitFor();
  await page.click('#btnCancel');
  await cdp.detach();
  await ctx.close();
});
