// Pairing by QR code and the host console's Devices card, against the real
// program, at a phone's and a desktop's width in both languages: the
// console's code carries a one-time login token after "#", opening it logs
// the phone in and clears the address bar, a used token falls back to the
// PIN screen with a plain sentence, and "Sign out all devices" ends every
// device's login while the console stays in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { Program, launchBrowser, missing, tempDir, zbarMissing, decodeQr as decode } from './harness.mjs';

const why = missing() || zbarMissing();
let browser;
let prog;
let dir;

before(async () => {
  if (why) return;
  prog = await new Program('pair').start();
  browser = await launchBrowser();
  dir = tempDir('pair');
});
after(async () => {
  if (browser) await browser.close();
  if (prog) await prog.cleanup();
});


const cases = [
  { name: 'phone, English', width: 390, height: 844, lang: 'en', locale: 'en-US', mobile: true },
  { name: 'desktop, Russian', width: 1280, height: 900, lang: 'ru', locale: 'ru-RU', mobile: false },
];
const texts = {
  en: {
    gone: 'This code was already used or is out of date. Enter the PIN shown on the computer.',
    devTitle: 'Devices',
    none: 'No device has logged in yet.',
    signOut: 'Sign out all devices',
    yes: 'Sign out all',
    done: 'All devices are signed out.',
  },
  ru: {
    gone: 'Этот код уже использован или устарел. Введите PIN-код, который показан на компьютере.',
    devTitle: 'Устройства',
    none: 'Пока не подключилось ни одно устройство.',
    signOut: 'Отключить все устройства',
    yes: 'Отключить все',
    done: 'Все устройства отключены.',
  },
};

async function hostConsole(c) {
  // Sharp pixels, so the smaller code of a narrow window reads as well.
  const ctx = await browser.newContext({ viewport: { width: c.width, height: c.height }, locale: c.locale, deviceScaleFactor: 2 });
  const page = await ctx.newPage();
  await page.goto(prog.host);
  await page.locator('#addrBody .addr-qr svg').first().waitFor();
  await page.click(`[data-setlang=${c.lang}]`);
  return page;
}

// The token the console's main code carries, read back with zbarimg.
async function tokenOfCode(host, tag) {
  const png = join(dir, `${tag}.png`);
  // The console may draw its codes anew while the picture is taken.
  for (let i = 0; ; i++) {
    try {
      await host.locator('#addrBody .addr-qr svg').first().screenshot({ path: png });
      break;
    } catch (e) {
      if (i >= 5) throw e;
    }
  }
  const url = decode(png);
  const m = /^http:\/\/[^/]+\/#t=([A-Za-z0-9_-]{22})$/.exec(url);
  assert.ok(m, `the code carries the address and a token after "#": ${url}`);
  return m[1];
}

// The console draws its codes anew once the token it showed is spent.
async function nextToken(host, old, tag) {
  for (let i = 0; i < 100; i++) {
    const t = await tokenOfCode(host, tag);
    if (t !== old) return t;
    await host.waitForTimeout(100);
  }
  throw new Error('the console kept showing a spent token');
}

async function phone(c) {
  const ctx = await browser.newContext({
    viewport: { width: c.width, height: c.height },
    locale: c.locale,
    isMobile: c.mobile,
    hasTouch: c.mobile,
  });
  return ctx.newPage();
}

for (const c of cases) {
  test(`a QR code logs in once without the PIN and leaves no token in the address (${c.name})`, { skip: why || false, timeout: 90000 }, async () => {
    const host = await hostConsole(c);
    const token = await tokenOfCode(host, `qr-${c.lang}`);

    const p = await phone(c);
    const sent = [];
    p.on('request', (r) => sent.push(r.url() + ' ' + (r.headers().referer || '') + ' ' + (r.postData() || '')));
    await p.goto(prog.client + '#t=' + token);
    await p.locator('#v-send').waitFor({ state: 'visible' });
    assert.equal(await p.isVisible('#v-pin'), false, 'no PIN screen on the way');
    assert.equal(p.url(), prog.client, 'the token is gone from the address bar');
    assert.equal(await p.evaluate(() => location.hash), '');
    // It went to the login once, in the body, and nowhere else.
    const withToken = sent.filter((s) => s.includes(token));
    assert.equal(withToken.length, 1, withToken.join('\n'));
    assert.match(withToken[0], /\/api\/login /);
    // A reload stays logged in: the cookie is the PIN's.
    await p.reload();
    await p.locator('#v-send').waitFor({ state: 'visible' });

    // The same code again, on another phone: the PIN screen, with the sentence.
    const other = await phone(c);
    await other.goto(prog.client + '#t=' + token);
    await other.locator('#v-pin').waitFor({ state: 'visible' });
    await other.locator('#pinErr', { hasText: texts[c.lang].gone }).waitFor();
    assert.equal(other.url(), prog.client);
    // The PIN still works there as it always did.
    await other.fill('#pinInput', prog.pin);
    await other.click('#pinBtn');
    await other.locator('#v-send').waitFor({ state: 'visible' });

    // The console has put a fresh token in its place, and that one works.
    const fresh = await nextToken(host, token, `qr2-${c.lang}`);
    const third = await phone(c);
    await third.goto(prog.client + '#t=' + fresh);
    await third.locator('#v-send').waitFor({ state: 'visible' });
    for (const x of [host, p, other, third]) await x.context().close();
  });

  test(`the Devices card lists a logged-in device and signs all out (${c.name})`, { skip: why || false, timeout: 90000 }, async () => {
    const host = await hostConsole(c);
    // Nothing from earlier tests: start from a clean sheet.
    await host.locator('#devCard').waitFor();
    const shown = await tokenOfCode(host, `dev0-${c.lang}`);
    await host.click('#devSignOut');
    await host.click(`#mFoot button:has-text("${texts[c.lang].yes}")`);
    await host.locator('#devNone', { hasText: texts[c.lang].none }).waitFor({ state: 'visible' });
    await host.locator('#devMsg', { hasText: texts[c.lang].done }).waitFor();
    assert.equal(await host.textContent('#devCard h2'), texts[c.lang].devTitle);
    assert.equal(await host.textContent('#devSignOut'), texts[c.lang].signOut);

    const p = await phone(c);
    // Signing out took the token shown before with it; the codes show a new one.
    await p.goto(prog.client + '#t=' + (await nextToken(host, shown, `dev-${c.lang}`)));
    await p.locator('#v-send').waitFor({ state: 'visible' });
    const row = host.locator('#devList li');
    await row.first().waitFor();
    assert.equal(await row.count(), 1);
    // The device's own address: on loopback its connections come from 127.0.0.1.
    assert.equal(await host.textContent('#devList .dev-addr'), '127.0.0.1');
    // Headless Chromium on Linux says so in its User-Agent.
    assert.equal(await host.textContent('#devList .dev-name'), 'Linux · Chrome');
    assert.equal(await host.isVisible('#devNone'), false);

    await host.click('#devSignOut');
    await host.click(`#mFoot button:has-text("${texts[c.lang].yes}")`);
    await host.locator('#devMsg', { hasText: texts[c.lang].done }).waitFor();
    await host.locator('#devNone').waitFor({ state: 'visible' });
    assert.equal(await row.count(), 0);
    // The phone's next request finds its login gone: the PIN screen.
    await p.locator('#v-pin').waitFor({ state: 'visible', timeout: 30000 });
    const r = await p.evaluate(async () => (await fetch('/api/files')).status);
    assert.equal(r, 401);
    // The console itself stays in.
    assert.equal(await host.evaluate(async () => (await fetch('/api/files')).status), 200);
    await p.context().close();
    await host.context().close();
  });
}
