// The help menu, the on-screen tours and the guide against the real program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Program, launchBrowser, missing, axeFindings } from './harness.mjs';

const why = missing();
let browser;
let prog;

before(async () => {
  if (why) return;
  prog = await new Program('help').start();
  browser = await launchBrowser({ tours: true });
});
after(async () => {
  if (browser) await browser.close();
  if (prog) await prog.cleanup();
});

const active = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.dataset.act || document.activeElement?.tagName);
const inCard = (page) => page.evaluate(() => document.getElementById('tourCard').contains(document.activeElement));

// Logs in without tours, then opens the send screen with the query given.
async function loggedIn(locale = 'en-US', query = '?tour=0') {
  const ctx = await browser.newContext({ locale });
  const page = await ctx.newPage();
  await page.goto(prog.client + '?tour=0');
  await page.locator('#v-pin').waitFor({ state: 'visible' });
  await page.fill('#pinInput', prog.pin);
  await page.click('#pinBtn');
  await page.locator('#v-send').waitFor({ state: 'visible' });
  if (query !== '?tour=0') {
    await page.goto(prog.client + query);
    await page.locator('#v-send').waitFor({ state: 'visible' });
  }
  return { ctx, page };
}

test('the PIN tour keeps the focus in the PIN field; skipping it marks the client tour done too', { skip: why || false, timeout: 60000 }, async () => {
  const ctx = await browser.newContext({ locale: 'en-US' });
  const page = await ctx.newPage();
  await page.goto(prog.client);
  await page.locator('#tourCard h2', { hasText: 'Enter the PIN' }).waitFor();
  assert.equal(await page.textContent('.tour-n'), 'On-screen tips');
  assert.deepEqual(await page.$$eval('#tourCard button[data-act]', (bs) => bs.map((b) => b.textContent)), ['Skip tour', 'Got it']);
  await page.waitForFunction(() => document.activeElement?.id === 'pinInput');
  await page.keyboard.press('Escape');
  await page.locator('#tour').waitFor({ state: 'hidden' });
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('tmt-tour-pin'), localStorage.getItem('tmt-tour-client')]), ['1', '1']);
  await ctx.close();
});

test('a tour runs to the end with the keyboard; the query starts it at a step even when done', { skip: why || false, timeout: 60000 }, async () => {
  const { ctx, page } = await loggedIn('en-US', '?tour=1');
  await page.locator('#tourCard h2', { hasText: 'Send files' }).waitFor();
  assert.equal(await page.textContent('.tour-n'), 'Step 1 of 5', 'drop, text, incoming, remote, and the drawn progress step');
  await page.waitForFunction(() => document.activeElement?.dataset.act === 'next');
  // The hole is around the drop zone.
  const hole = await page.locator('#tourHole').boundingBox();
  const drop = await page.locator('#drop').boundingBox();
  assert.ok(hole.x <= drop.x && hole.y <= drop.y && hole.x + hole.width >= drop.x + drop.width, 'the hole surrounds its target');
  // Tab stays in the card.
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press('Tab');
    assert.ok(await inCard(page), 'focus stays in the card');
  }
  // The arrows work wherever the focus is, but in the card's language switch.
  await page.focus('#tourCard [data-act=skip]');
  await page.keyboard.press('ArrowRight');
  await page.locator('#tourCard h2', { hasText: 'Shared text' }).waitFor();
  await page.keyboard.press('ArrowLeft');
  await page.locator('#tourCard h2', { hasText: 'Send files' }).waitFor();
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await page.locator('#tourCard h2', { hasText: 'Files from the computer' }).waitFor();
  const inHole = await page.locator('#tourHole').boundingBox();
  const inRect = await page.locator('#inCard').boundingBox();
  assert.ok(inHole.x <= inRect.x && inHole.x + inHole.width >= inRect.x + inRect.width, 'the hole surrounds the incoming card');
  await page.keyboard.press('ArrowRight');
  await page.locator('#tourCard h2', { hasText: 'Already on the computer' }).waitFor();
  await page.keyboard.press('ArrowRight');
  // The progress card is hidden before a transfer: its drawing shows in the centred card.
  await page.locator('#tourCard h2', { hasText: 'Progress' }).waitFor();
  assert.ok(await page.locator('#tourCard .mk-prog').count());
  // The hole is hidden once the step has finished drawing, which on a loaded
  // machine can come a frame after its heading.
  await page.locator('#tourHole').waitFor({ state: 'hidden' });
  await page.click('#tourCard [data-setlang=ru]');
  assert.equal(await page.textContent('#tourCard h2'), 'Ход передачи');
  assert.equal(await page.textContent('#tourCard [data-act=next]'), 'Готово');
  await page.focus('#tourCard [data-act=next]');
  await page.keyboard.press('Enter');
  await page.locator('#tour').waitFor({ state: 'hidden' });
  assert.equal(await page.evaluate(() => localStorage.getItem('tmt-tour-client')), '1');

  // Forced at step 2 although done.
  await page.goto(prog.client + '?tour=2');
  await page.locator('#tourCard h2', { hasText: 'Общий текст' }).waitFor();
  assert.equal(await page.textContent('.tour-n'), 'Шаг 2 из 5');
  await page.click('#tourCard [data-act=skip]');
  await page.locator('#tour').waitFor({ state: 'hidden' });
  await ctx.close();
});

test('the host tour has all its steps, each around its card', { skip: why || false, timeout: 60000 }, async () => {
  const ctx = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 800 }, reducedMotion: 'reduce' });
  const page = await ctx.newPage();
  await page.goto(prog.host + '?tour=1');
  await page.locator('#tourCard h2', { hasText: 'The address for the other device' }).waitFor();
  assert.equal(await page.textContent('.tour-n'), 'Step 1 of 7');
  for (const id of ['addrPanel', 'pinRow', 'drop', 'outCard', 'textCard', 'dirCard', 'helpBox']) {
    // The hole follows its card frame by frame, and the console's cards still
    // fill in from their polls, so it is read once it has caught up.
    const around = await page
      .waitForFunction((target) => {
        const h = document.getElementById('tourHole');
        const t = document.getElementById(target);
        if (!h || h.hidden || !t) return false;
        const a = h.getBoundingClientRect(), b = t.getBoundingClientRect();
        return a.left <= b.left + 1 && a.right >= b.right - 1;
      }, id, { timeout: 5000 })
      .then(() => true, () => false);
    assert.ok(around, `the hole surrounds ${id}`);
    const n = await page.textContent('.tour-n');
    await page.keyboard.press('ArrowRight');
    if (id !== 'helpBox') await page.waitForFunction((was) => document.querySelector('.tour-n')?.textContent !== was, n);
  }
  await ctx.close();
});

test('the help menu: keyboard, the tour item only where there is a tour, the guide from it', { skip: why || false, timeout: 60000 }, async () => {
  const { ctx, page } = await loggedIn();
  await page.click('#btnHelp');
  assert.equal(await page.getAttribute('#btnHelp', 'aria-expanded'), 'true');
  assert.equal(await active(page), 'miGuide');
  assert.ok(await page.isVisible('#miTour'));
  await page.keyboard.press('ArrowDown');
  assert.equal(await active(page), 'miTour');
  await page.keyboard.press('ArrowDown');
  assert.equal(await active(page), 'miGuide', 'the focus wraps around');
  await page.keyboard.press('ArrowUp');
  assert.equal(await active(page), 'miTour');
  await page.keyboard.press('Escape');
  assert.ok(await page.isHidden('#helpMenu'));
  assert.equal(await active(page), 'btnHelp');
  await page.click('#btnHelp');
  await page.click('#drop');
  assert.ok(await page.isHidden('#helpMenu'), 'a click outside closes the menu');

  await page.click('#btnHelp');
  await page.click('#miTour');
  await page.locator('#tourCard h2', { hasText: 'Send files' }).waitFor();
  await page.keyboard.press('Escape');
  await page.click('#btnHelp');
  await page.click('#miGuide');
  await page.locator('#gBody .g-sc').first().waitFor();
  assert.equal(await page.locator('#gBody .g-sc').count(), 6);
  await ctx.close();
});

test('the guide opens from the query, moves by keys, locks scrolling and gives the focus back', { skip: why || false, timeout: 60000 }, async () => {
  const ctx = await browser.newContext({ locale: 'en-US' });
  const page = await ctx.newPage();
  await page.goto(prog.client + '?tour=0&guide=phone&step=3');
  await page.locator('#guide').waitFor({ state: 'visible' });
  assert.equal(await page.textContent('.g-count'), 'Step 3 of 6');
  assert.match(await page.textContent('.g-step-t'), /Open the address/);
  assert.match(await page.textContent('.g-step-b'), new RegExp(`:${prog.port}\\.`), 'the real port');
  assert.match(await page.textContent('.g-ill'), new RegExp(`127\\.0\\.0\\.2:${prog.port}`), 'the drawing shows the real address');
  assert.ok(await page.evaluate(() => document.documentElement.classList.contains('no-scroll')));
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.textContent('.g-count'), 'Step 4 of 6');
  for (let i = 0; i < 6; i++) {
    await page.keyboard.press('Tab');
    assert.ok(await page.evaluate(() => document.getElementById('guide').contains(document.activeElement)), 'Tab stays in the guide');
  }
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.textContent('.g-count'), 'Step 6 of 6');
  assert.deepEqual(await page.$$eval('#gFoot button', (bs) => bs.map((b) => b.textContent)), ['Back', 'Done — start']);
  assert.match(await page.textContent('.g-step-b'), /Files → Downloads/);
  await page.click('#guide [data-setlang=ru]');
  assert.equal(await page.textContent('.g-count'), 'Шаг 6 из 6');
  await page.focus('#gFoot [data-act=back]');
  await page.keyboard.press('Escape');
  await page.locator('#guide').waitFor({ state: 'hidden' });
  assert.ok(!(await page.evaluate(() => document.documentElement.classList.contains('no-scroll'))));
  assert.equal(await active(page), 'btnHelp', 'opened at start, the guide hands the focus to the help button');

  // An unknown scenario opens the list; the Linux wording replaces the Windows one.
  await page.goto(prog.client + '?tour=0&guide=nope&lang=en');
  await page.locator('#gBody .g-sc').first().waitFor();
  await page.click('[data-sc=mac2pc]');
  assert.match(await page.textContent('.g-step-b'), /applications menu.*talmora-transfer/);
  assert.equal(await page.textContent('#gFoot [data-act=back]'), 'All scenarios');
  await page.click('#gFoot [data-act=back]');
  await page.locator('#gBody .g-sc').first().waitFor();
  await page.click('#guide', { position: { x: 3, y: 3 } });
  await page.locator('#guide').waitFor({ state: 'hidden' });
  await ctx.close();
});

test('the tour card and the guide pass the accessibility engine in both languages', { skip: why || false, timeout: 90000 }, async () => {
  for (const lang of ['en', 'ru']) {
    for (const colorScheme of ['light', 'dark']) {
      const ctx = await browser.newContext({ locale: lang === 'ru' ? 'ru-RU' : 'en-US', colorScheme });
      const page = await ctx.newPage();
      await page.goto(prog.host + `?tour=1&lang=${lang}`);
      await page.locator('#tourCard h2').waitFor();
      const found = { tour: await axeFindings(page) };
      await page.keyboard.press('Escape');
      await page.goto(prog.host + `?tour=0&guide=onedesk&step=2&lang=${lang}`);
      await page.locator('#guide').waitFor({ state: 'visible' });
      found.guide = await axeFindings(page);
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('ArrowLeft');
      await page.locator('#gBody .g-sc').first().waitFor();
      found.list = await axeFindings(page);
      assert.deepEqual(found, { tour: [], guide: [], list: [] }, `${lang} ${colorScheme}`);
      await ctx.close();
    }
  }
});
