// The lock-out as a person on a phone meets it, against the real program: it
// warns before it starts, counts down from the wrong PIN that starts it, keeps
// the countdown across a reload and says when the wait has doubled.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Program, launchBrowser, missing } from './harness.mjs';

const why = missing();
let browser;
let prog;

const iPhone =
  'Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1';
const sizes = { phone: { width: 390, height: 844 }, small: { width: 320, height: 568 } };
const device = (browser, { lang = 'en', size = 'phone' } = {}) =>
  browser.newContext({ viewport: sizes[size], isMobile: true, hasTouch: true, userAgent: iPhone, locale: lang === 'ru' ? 'ru-RU' : 'en-US' });
const withLang = (url, lang) => url + '?lang=' + lang;

before(async () => {
  if (why) return;
  prog = await new Program('lockout').start();
  browser = await launchBrowser();
});
after(async () => {
  if (browser) await browser.close();
  if (prog) await prog.cleanup();
});
const lockTexts = {
  en: { wrong: 'Wrong PIN', two: 'Wrong PIN. 2 tries left, then a 30 s wait.', one: 'Wrong PIN. 1 try left, then a 30 s wait.', wait: /^Too many wrong attempts\. Wait (30|29|28) s\.$/, doubled: /^Too many wrong attempts\. The wait has doubled: (60|59|58) s\.$/ },
  ru: { wrong: 'Неверный PIN-код', two: 'Неверный PIN-код. Осталось попыток: 2, затем ожидание 30 сек.', one: 'Неверный PIN-код. Осталось попыток: 1, затем ожидание 30 сек.', wait: /^Слишком много неверных попыток\. Подождите (30|29|28) сек\.$/, doubled: /^Слишком много неверных попыток\. Ожидание удвоилось: (60|59|58) сек\.$/ },
};
// The phone at both widths, in both languages.
for (const [i, lang] of ['en', 'ru'].entries()) {
  test(`${lang}: the lock-out warns from the third wrong PIN, counts down at once and across a reload`, { skip: why || false, timeout: 60000 }, async () => {
    // Every page of the browser comes from 127.0.0.1: a fresh program, a fresh counter.
    await prog.restart();
    const wrong = prog.pin === '111111' ? '222222' : '111111';
    const L = lockTexts[lang];
    // A later lock-out says that the wait has doubled (the answer the program
    // gives to the sixth wrong PIN, without waiting 30 s for it).
    const ctx2 = await device(browser, { lang });
    const p2 = await ctx2.newPage();
    await p2.route('**/api/login', (r) =>
      r.fulfill({ status: 403, contentType: 'application/json', body: JSON.stringify({ error: 'x', code: 'bad_pin', left: 1, next: 120, lock: 60 }) }),
    );
    await p2.goto(withLang(prog.client, lang));
    await p2.locator('#v-pin').waitFor({ state: 'visible' });
    await p2.fill('#pinInput', wrong);
    await p2.click('#pinBtn');
    await p2.locator('#pinErr', { hasText: L.doubled }).waitFor({ timeout: 3000 });
    assert.ok(await p2.isDisabled('#pinBtn'));
    await ctx2.close();

    const ctx = await device(browser, { lang, size: i ? 'small' : 'phone' });
    const page = await ctx.newPage();
    const url = withLang(prog.client, lang);
    await page.goto(url);
    await page.locator('#v-pin').waitFor({ state: 'visible' });
    for (const want of [L.wrong, L.wrong, L.two, L.one]) {
      await page.fill('#pinInput', wrong);
      await Promise.all([page.waitForResponse('**/api/login'), page.click('#pinBtn')]);
      await page.locator('#pinErr', { hasText: want }).waitFor();
      assert.equal(await page.textContent('#pinErr'), want);
    }
    // The fifth starts the lock-out, and the page says so without another try.
    await page.fill('#pinInput', wrong);
    await Promise.all([page.waitForResponse('**/api/login'), page.click('#pinBtn')]);
    await page.locator('#pinErr', { hasText: L.wait }).waitFor({ timeout: 3000 });
    assert.ok(await page.isDisabled('#pinBtn'));
    await page.reload();
    await page.locator('#pinErr', { hasText: L.wait }).waitFor({ timeout: 5000 });
    assert.ok(await page.isDisabled('#pinBtn'));
    await ctx.close();
  });
}
