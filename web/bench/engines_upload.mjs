// A large upload from each browser engine (Chromium, WebKit, Firefox) to the
// real program over loopback: speed against Chromium's in the same run, and
// the browser's peak memory (its process tree's RSS, with its driver, sampled
// every 50 ms) next to its memory before the upload.
// Usage: TALMORA_PROGRAM=... [TALMORA_ENGINES=webkit,firefox] node bench/engines_upload.mjs [MiB] [rounds]
import { join } from 'node:path';
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import { Program, tempDir, makeFile, sha } from '../tests/e2e/harness.mjs';
import { engines } from '../tests/e2e/engines.mjs';

const mib = Number(process.argv[2] || 1024);
const rounds = Number(process.argv[3] || 2);
const size = mib * 1024 * 1024;
const src = tempDir('engines-speed');
const file = makeFile(join(src, 'big.bin'), size);
const want = sha(file);

// pid -> parent pid and RSS, for every process this user can read.
function processes() {
  const out = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const rss = Number((readFileSync(`/proc/${d}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m) || [0, 0])[1]) * 1024;
      out.set(Number(d), { ppid, rss });
    } catch {
      /* gone meanwhile */
    }
  }
  return out;
}

// The RSS of everything this process started except the program (and the
// shared display server): the browser, its helpers and its driver.
function browserRss(skip) {
  const all = processes();
  let sum = 0;
  for (const [pid, p] of all) {
    let q = pid;
    let mine = false;
    while (q > 1) {
      if (skip.has(q)) break;
      const parent = all.get(q);
      if (!parent) break;
      if (parent.ppid === process.pid) { mine = !skip.has(q); break; }
      q = parent.ppid;
    }
    if (mine && pid !== process.pid) sum += p.rss;
  }
  return sum;
}

const MiBs = (ms) => size / (ms / 1000) / (1024 * 1024);
const results = [];
const prog = await new Program('engines-speed').start();
try {
  for (const eng of engines()) {
    if (eng.why) {
      console.log(`${eng.name}: skipped (${eng.why})`);
      continue;
    }
    const browser = await eng.launch();
    let page;
    try {
      page = await browser.newPage();
      await page.goto(prog.client + '?tour=0');
      await page.waitFor('#v-pin');
      await page.fill('#pinInput', prog.pin);
      await page.click('#pinBtn');
      await page.waitFor('#v-send');
      const skip = () => new Set([prog.proc.pid, ...processesOf('Xvfb')]);
      const times = [];
      let before = 0;
      let peak = 0;
      for (let r = 0; r < rounds; r++) {
        await page.reload();
        await page.waitFor('#v-send');
        before = browserRss(skip());
        peak = before;
        const sampler = setInterval(() => { peak = Math.max(peak, browserRss(skip())); }, 50);
        const t0 = Date.now();
        await page.setFiles('#inFiles', [file]);
        await page.waitFor('#stLine', { text: '✓ All files are on Windows', timeout: 900000 });
        times.push(Date.now() - t0);
        clearInterval(sampler);
        if (sha(join(prog.dir, 'big.bin')) !== want) throw new Error(`${eng.name}: the upload differs`);
        rmSync(join(prog.dir, 'big.bin'));
      }
      results.push({ name: eng.name, ms: Math.min(...times), times, before, peak });
    } finally {
      if (page) await page.close();
      await browser.close();
    }
  }
} finally {
  await prog.cleanup();
  rmSync(src, { recursive: true, force: true });
}

function processesOf(name) {
  const out = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (readFileSync(`/proc/${d}/comm`, 'utf8').trim() === name) out.push(Number(d));
    } catch { /* gone */ }
  }
  return out;
}

const base = results.find((r) => r.name === 'chromium');
const M = (b) => (b / (1024 * 1024)).toFixed(0) + ' MiB';
console.log(`file: ${mib} MiB, best of ${rounds} rounds`);
for (const r of results) {
  const vs = base ? ` (${(MiBs(r.ms) / MiBs(base.ms)).toFixed(2)} × Chromium)` : '';
  console.log(`${r.name.padEnd(8)} ${MiBs(r.ms).toFixed(0).padStart(5)} MiB/s${vs}; rounds ${r.times.join(', ')} ms; ` +
    `browser memory ${M(r.before)} before, ${M(r.peak)} at peak (+${M(r.peak - r.before)})`);
}
