// How responsive the page stays while 20,000 small files are queued, planned and sent:
// the longest main-thread task (Long Tasks API, >= 50 ms) and the longest gap between frames.
// Usage: TALMORA_PROGRAM=... node bench/many_files.mjs [count]
import { join } from 'node:path';
import { mkdirSync, writeFileSync } from 'node:fs';
import { Program, launchBrowser, tempDir, login } from '../tests/e2e/harness.mjs';

const count = Number(process.argv[2] || 20000);
const src = tempDir('many');
const root = join(src, 'many');
for (let i = 0; i < count; i++) {
  const d = join(root, 'd' + Math.floor(i / 1000));
  if (i % 1000 === 0) mkdirSync(d, { recursive: true });
  writeFileSync(join(d, `f${i}.txt`), `file ${i}\n`);
}
const prog = await new Program('many').start();
const browser = await launchBrowser();
try {
  const page = await (await browser.newContext()).newPage();
  await login(page, prog);
  await page.evaluate(() => {
    window.__lt = [];
    new PerformanceObserver((l) => window.__lt.push(...l.getEntries().map((e) => [e.startTime, e.duration]))).observe({ type: 'longtask', buffered: true });
    window.__gap = 0;
    document.getElementById('inDir').addEventListener('change', () => {
      window.__change = performance.now();
    }, true);
    // Registered after the page's own handler, so it runs right after it.
    document.getElementById('inDir').addEventListener('change', () => (window.__changeEnd = performance.now()));
    let last = performance.now();
    const f = (t) => {
      window.__gap = Math.max(window.__gap, t - last);
      if (window.__change && last > window.__change) window.__gapAfter = Math.max(window.__gapAfter || 0, t - last);
      last = t;
      requestAnimationFrame(f);
    };
    requestAnimationFrame(f);
  });
  const t0 = Date.now();
  await page.setInputFiles('#inDir', root);
  const tPicked = Date.now();
  await page.locator('#stLine.ok').waitFor({ timeout: 600000 });
  const t1 = Date.now();
  const r = await page.evaluate(() => ({ lt: window.__lt, gap: window.__gap, gapAfter: window.__gapAfter || 0, change: window.__change, handler: window.__changeEnd - window.__change, stats: document.getElementById('stats').textContent }));
  const longest = r.lt.length ? Math.max(...r.lt.map((x) => x[1])) : 0;
  const inPage = r.lt.filter(([st]) => st >= r.change - 1);
  console.log('long tasks [start, ms]:', JSON.stringify(r.lt.map(([a, b]) => [Math.round(a), Math.round(b)])), 'change event at', Math.round(r.change));
  console.log(`the page's change handler (addFiles for every file): ${r.handler.toFixed(0)} ms`);
  console.log(`longest task from the change event on: ${(inPage.length ? Math.max(...inPage.map((x) => x[1])) : 0).toFixed(0)} ms`);
  console.log(`files: ${count}`);
  console.log(`picker hand-over (Playwright, outside the page): ${tPicked - t0} ms`);
  console.log(`queued, planned and sent in: ${t1 - tPicked} ms (${r.stats})`);
  console.log(`long tasks >= 50 ms: ${r.lt.length}; longest: ${longest.toFixed(0)} ms`);
  console.log(`longest gap between frames: ${r.gap.toFixed(0)} ms; after the change event: ${r.gapAfter.toFixed(0)} ms`);
} finally {
  await browser.close();
  await prog.cleanup();
}
