// The page shell against the real program: views, PIN entry, language switch.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Program, launchBrowser, missing, login } from './harness.mjs';

const why = missing();
let browser;
let prog;

before(async () => {
  if (why) return;
  prog = await new Program('shell').start();
  browser = await launchBrowser();
});
after(async () => {
  if (browser) await browser.close();
  if (prog) await prog.cleanup();
});

test('a client gets the PIN screen, refuses short PINs locally and logs in', { skip: why || false, timeout: 60000 }, async () => {
  const ctx = await browser.newContext({ locale: 'en-US' });
  const page = await ctx.newPage();
  const logins = [];
  page.on('request', (r) => r.url().endsWith('/api/login') && logins.push(r));
  const resp = await page.goto(prog.client);
  assert.match(resp.headers()['content-security-policy'], /font-src data:/);
  await page.locator('#v-pin').waitFor({ state: 'visible' });
  assert.equal(await page.textContent('#pinLead'), 'The PIN is shown in the Talmora Transfer window on the computer.');
  assert.equal(await page.title(), 'Talmora Transfer');

  // Separators drop out while typing; a ninth digit never arrives.
  await page.locator('#pinInput').pressSequentially('12 3-');
  assert.equal(await page.inputValue('#pinInput'), '123');
  await page.click('#pinBtn');
  assert.equal(await page.textContent('#pinErr'), 'Enter the PIN from the computer’s screen');
  assert.equal(logins.length, 0, 'a short PIN is never sent');
  await page.fill('#pinInput', '');
  await page.locator('#pinInput').pressSequentially('123456789');
  assert.equal(await page.inputValue('#pinInput'), '12345678');

  // A wrong PIN shows the server's message; switching language re-translates it.
  await page.fill('#pinInput', prog.pin === '111111' ? '222222' : '111111');
  await page.click('#pinBtn');
  await page.locator('#pinErr', { hasText: 'Wrong PIN' }).waitFor();
  assert.equal(logins.length, 1);
  await page.click('[data-setlang=ru]');
  assert.equal(await page.textContent('#pinErr'), 'Неверный PIN-код');
  assert.equal(await page.getAttribute('html', 'lang'), 'ru');
  assert.equal(await page.textContent('#pinBtn'), 'Подключиться');
  assert.equal(await page.getAttribute('[data-setlang=ru]', 'aria-pressed'), 'true');
  assert.equal(await page.evaluate(() => localStorage.getItem('tmt-lang')), 'ru');
  await page.click('[data-setlang=en]');
  assert.equal(await page.textContent('#pinErr'), 'Wrong PIN');

  // The right PIN, typed with a space, opens the send screen.
  const p = prog.pin;
  await page.fill('#pinInput', p.slice(0, 3) + ' ' + p.slice(3));
  await page.click('#pinBtn');
  await page.locator('#v-send').waitFor({ state: 'visible' });
  assert.ok(await page.isVisible('#peer'));
  assert.ok(await page.isHidden('#v-pin'));
  assert.equal(await page.textContent('#dropTitle'), 'Drop files or folders here');

  // The cookie outlives a reload: straight to the send screen.
  await page.reload();
  await page.locator('#v-send').waitFor({ state: 'visible' });
  await ctx.close();
});

test('the language comes from the query, then storage, then the browser', { skip: why || false, timeout: 30000 }, async () => {
  const ctx = await browser.newContext({ locale: 'uk-UA' });
  const page = await ctx.newPage();
  await page.goto(prog.client);
  await page.locator('#v-pin').waitFor({ state: 'visible' });
  assert.equal(await page.textContent('#pinBtn'), 'Подключиться', 'Ukrainian browsers get Russian');
  await page.goto(prog.client + '?lang=en');
  await page.locator('#v-pin').waitFor({ state: 'visible' });
  assert.equal(await page.textContent('#pinBtn'), 'Connect');
  await page.goto(prog.client);
  await page.locator('#v-pin').waitFor({ state: 'visible' });
  assert.equal(await page.textContent('#pinBtn'), 'Connect', 'the query choice was stored');
  await ctx.close();
});

test('the host console opens at once on the PC itself', { skip: why || false, timeout: 30000 }, async () => {
  const ctx = await browser.newContext({ locale: 'en-US' });
  const page = await ctx.newPage();
  await page.goto(prog.host);
  await page.locator('#v-host').waitFor({ state: 'visible' });
  assert.ok(await page.isHidden('#v-pin'));
  assert.equal(await page.evaluate(() => document.getElementById('sendBox').parentElement.id), 'hostSendSlot');
  assert.equal(await page.textContent('#dropTitle'), 'Drop files for the Mac here');
  assert.equal(await page.textContent('#hostState'), 'Ready to receive files');
  await ctx.close();
});

test('start-up keeps retrying until the computer answers', { skip: why || false, timeout: 30000 }, async () => {
  const ctx = await browser.newContext({ locale: 'en-US' });
  const page = await ctx.newPage();
  let refused = 0;
  await page.route('**/api/whoami', (route) => (refused++ < 1 ? route.abort() : route.continue()));
  await page.goto(prog.client);
  await page.locator('#bootMsg', { hasText: 'Can’t reach the computer' }).waitFor();
  await page.locator('#v-pin').waitFor({ state: 'visible', timeout: 10000 });
  assert.equal(refused, 2);
  await ctx.close();
});

test('the page asks nothing of any origin but its own', { skip: why || false, timeout: 30000 }, async () => {
  const ctx = await browser.newContext();
  const page = await ctx.newPage();
  const foreign = [];
  page.on('request', (r) => {
    const u = r.url();
    if (!u.startsWith(prog.client) && !u.startsWith('data:')) foreign.push(u);
  });
  const bad = [];
  page.on('console', (m) => m.type() === 'error' && bad.push(m.text()));
  page.on('pageerror', (e) => bad.push(String(e)));
  await page.goto(prog.client);
  await page.locator('#v-pin').waitFor({ state: 'visible' });
  await page.evaluate(() => document.fonts.ready);
  const fonts = await page.evaluate(() => [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family));
  assert.ok(fonts.some((f) => /Onest/.test(f)), 'the body font is loaded: ' + fonts);
  assert.deepEqual(foreign, []);
  assert.deepEqual(bad, [], 'no CSP violations or script errors');
  await ctx.close();
});

test('the PIN lock-out counts down live with the button off until it is over', { skip: why || false, timeout: 30000 }, async () => {
  const ctx = await browser.newContext({ locale: 'en-US' });
  const page = await ctx.newPage();
  await page.clock.install();
  await page.route('**/api/login', (route) =>
    route.fulfill({
      status: 429,
      contentType: 'application/json',
      body: JSON.stringify({ error: 'Too many wrong attempts. Wait 3 s.', code: 'too_many', args: ['3'] }),
    }),
  );
  await page.goto(prog.client);
  await page.locator('#v-pin').waitFor({ state: 'visible' });
  await page.fill('#pinInput', '1234');
  await page.click('#pinBtn');
  await page.locator('#pinErr', { hasText: 'Wait 3 s.' }).waitFor();
  assert.ok(await page.isDisabled('#pinBtn'));
  await page.clock.runFor(1000);
  assert.equal(await page.textContent('#pinErr'), 'Too many wrong attempts. Wait 2 s.');
  await page.press('#pinInput', 'Enter');
  await page.clock.runFor(1000);
  assert.equal(await page.textContent('#pinErr'), 'Too many wrong attempts. Wait 1 s.');
  await page.click('[data-setlang=ru]');
  assert.equal(await page.textContent('#pinErr'), 'Слишком много неверных попыток. Подождите 1 сек.');
  await page.clock.runFor(1000);
  assert.ok(await page.isHidden('#pinErr'));
  assert.ok(await page.isEnabled('#pinBtn'));
  await ctx.close();
});

test('at 320 px the header keeps the computer\'s name, touch targets are 44 px and the drag label fits', { skip: why || false, timeout: 30000 }, async () => {
  const ctx = await browser.newContext({ locale: 'ru-RU', viewport: { width: 320, height: 640 } });
  const page = await ctx.newPage();
  await page.route('**/api/whoami', async (route) => {
    const r = await route.fetch();
    const body = { ...(await r.json()), name: 'Kitchen-PC' };
    await route.fulfill({ response: r, body: JSON.stringify(body) });
  });
  await login(page, prog);
  const name = await page.$eval('#peerName', (e) => ({ text: e.textContent, fits: e.scrollWidth <= e.clientWidth + 1 }));
  assert.deepEqual(name, { text: 'Kitchen-PC', fits: true });
  for (const b of await page.$$('.top [data-setlang], #btnHelp')) {
    const box = await b.boundingBox();
    assert.ok(box.width >= 44 && box.height >= 44, `header button ${box.width}x${box.height}`);
  }
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 320, `no sideways scrolling: ${width}`);
  await page.evaluate(() => document.body.classList.add('dragging'));
  const label = await page.locator('#overlayTxt').boundingBox();
  assert.ok(label.x >= 8 && label.x + label.width <= 312, `the drag label stays off the frame: ${JSON.stringify(label)}`);
  await ctx.close();
});

test('a lost login found by the text pad and the lists brings the PIN screen up once; both stop until the next login', { skip: why || false, timeout: 60000 }, async () => {
  const ctx = await browser.newContext({ locale: 'en-US' });
  const page = await ctx.newPage();
  await login(page, prog);
  await page.waitForRequest((r) => r.url().includes('/api/text?wait=1'));

  // The server's 401 answers to the pad's long poll and the incoming list's
  // poll are held here, so the test decides when each reaches the page.
  const held = { text: [], outbox: [] };
  const hold = (which) => async (route) => {
    const r = await route.fetch();
    if (r.status() !== 401) return route.fulfill({ response: r });
    held[which].push(() => route.fulfill({ response: r }));
  };
  await page.route((u) => u.pathname === '/api/text', hold('text'));
  await page.route((u) => u.pathname === '/api/outbox', hold('outbox'));
  await ctx.clearCookies();

  // A change on the PC ends the long poll that set out with the cookie; the
  // next one is refused.
  const hostApi = `http://127.0.0.1:${prog.port}/api/text`;
  const st = await (await fetch(hostApi)).json();
  const set = await fetch(hostApi + '/set', {
    method: 'POST',
    headers: { 'X-Requested-With': 'xtransfer', 'Content-Type': 'application/json' },
    body: JSON.stringify({ text: 'from the pc', base: st.rev, epoch: st.epoch, cid: 'shell-test' }),
  });
  assert.equal(set.status, 200);
  const until = async (cond, what) => {
    for (let i = 0; i < 400 && !cond(); i++) await new Promise((r) => setTimeout(r, 25));
    assert.ok(cond(), what);
  };
  await until(() => held.text.length && held.outbox.length, 'both polls were refused');
  assert.equal(await page.inputValue('#txField'), 'from the pc');

  held.text.shift()();
  await page.locator('#v-pin').waitFor({ state: 'visible' });
  assert.equal(await page.textContent('#pinLead'), 'The computer is asking for the PIN again. The transfer will continue after that.');
  await page.locator('#pinInput').pressSequentially('12');

  // The second refusal finds the PIN screen up: it leaves the typing alone.
  const asked = [];
  page.on('request', (r) => /\/api\/(text|outbox)\b/.test(r.url()) && asked.push(r.url()));
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/outbox'));
  held.outbox.shift()();
  await answered;
  await page.waitForTimeout(3500); // longer than the lists' poll interval
  assert.equal(await page.inputValue('#pinInput'), '12');
  assert.ok(await page.isVisible('#v-pin'));
  assert.deepEqual(asked, [], 'neither the pad nor the lists ask while the login is lost');

  // The next login brings both back.
  await page.fill('#pinInput', prog.pin);
  await page.click('#pinBtn');
  await page.locator('#v-send').waitFor({ state: 'visible' });
  await until(() => asked.some((u) => u.includes('/api/text')) && asked.some((u) => u.endsWith('/api/outbox')), 'the pad and the lists ask again');
  await ctx.close();
});
