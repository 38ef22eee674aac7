// Shared pieces of the browser tests: the browser, the real program with its
// own temporary folders on a free port, and small file helpers.
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:net';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, readFileSync, existsSync, readdirSync, statSync, openSync, writeSync, closeSync } from 'node:fs';
import { createHash, randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join, dirname, resolve, delimiter } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));

export function chromiumPath() {
  const env = process.env.TALMORA_CHROMIUM || process.env.CHROMIUM_PATH;
  if (env) return existsSync(env) ? env : null;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = join(dir, name);
      if (existsSync(p)) return p;
    }
  }
  return null;
}

export function programPath() {
  const p = process.env.TALMORA_PROGRAM || resolve(here, '../../../build/talmora-transfer');
  return existsSync(p) ? p : null;
}

// Why the browser tests cannot run here, or '' when they can.
export function missing() {
  if (!chromiumPath()) return 'chromium not found (set TALMORA_CHROMIUM)';
  if (!programPath()) return 'talmora-transfer not built (set TALMORA_PROGRAM)';
  return '';
}

// Pages start their on-screen tours by themselves, over what a test wants to
// click; unless asked for, every context starts with the tours marked as seen.
export async function launchBrowser({ tours = false } = {}) {
  const root = typeof process.getuid === 'function' && process.getuid() === 0;
  const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: root ? ['--no-sandbox'] : [] });
  if (!tours) {
    const newContext = browser.newContext.bind(browser);
    browser.newContext = async (opts) => {
      const ctx = await newContext(opts);
      await ctx.addInitScript(() => {
        for (const k of ['host', 'pin', 'client']) localStorage.setItem('tmt-tour-' + k, '1');
      });
      return ctx;
    };
  }
  return browser;
}

// Temporary folders live until the process ends.
const temps = [];
process.on('exit', () => {
  for (const d of temps) rmSync(d, { recursive: true, force: true });
});
export function tempDir(tag) {
  const d = mkdtempSync(join(tmpdir(), `talmora-page-${tag}-`));
  temps.push(d);
  return d;
}

// The program searches 20 ports upwards from the one it is given and takes a
// program it finds there for a running instance. Parallel tests therefore
// claim aligned slots of 20 ports, each with a lock file naming the claiming
// process, in a region of their own (the C++ harness uses 20000-32000).
const kSlot = 20, kFirst = 12000, kSlots = (20000 - kFirst) / kSlot;
const lockDir = join(process.env.TMPDIR || tmpdir(), 'talmora-e2e-ports');
const claimed = [];
process.on('exit', () => { for (const f of claimed) rmSync(f, { force: true }); });

function alive(pid) {
  try { process.kill(pid, 0); return true; } catch (e) { return e.code === 'EPERM'; }
}

function claimSlot(slot) {
  const file = join(lockDir, String(slot));
  for (let attempt = 0; attempt < 2; attempt++) {
    try {
      const fd = openSync(file, 'wx');
      writeSync(fd, String(process.pid));
      closeSync(fd);
      claimed.push(file);
      return true;
    } catch (e) {
      if (e.code !== 'EEXIST') return false;
      let owner = 0;
      try { owner = Number(readFileSync(file, 'utf8')); } catch { /* just vanished */ }
      if (owner && alive(owner)) return false;
      rmSync(file, { force: true });  // left behind by a process that is gone
    }
  }
  return false;
}

function portFree(port) {
  return new Promise((ok) => {
    const s = createServer();
    s.once('error', () => ok(false));
    s.listen(port, '0.0.0.0', () => s.close(() => ok(true)));
  });
}

export async function freePort() {
  mkdirSync(lockDir, { recursive: true });
  for (let tries = 0; tries < 200; tries++) {
    const slot = Math.floor(Math.random() * kSlots);
    if (!claimSlot(slot)) continue;
    const base = kFirst + slot * kSlot;
    let all = true;
    for (let p = base; p < base + kSlot && all; p++) all = await portFree(p);
    if (all) return base;  // the claim holds until this process ends
  }
  throw new Error('no free range of 20 ports');
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The real program with its own HOME, settings and save folder. restart() keeps
// all three (and the port), so cookies and partial files survive it.
export class Program {
  constructor(tag) {
    this.root = mkdtempSync(join(tmpdir(), `talmora-page-${tag}-`));
    this.home = join(this.root, 'home');
    this.cfg = join(this.root, 'cfg');
    this.dir = join(this.root, 'save');
    for (const d of [this.home, this.cfg, this.dir]) mkdirSync(d, { recursive: true });
    this.proc = null;
    this.port = 0;
    this.pin = '';
    this.out = '';
    this.program = programPath();  // another executable may be set before start()
    this.extraArgs = [];           // flags added after the harness's own
    this.env = {};  // on top of the sandbox's (a DISPLAY, say)
  }

  async start(pin = '246810') {
    if (!this.port) this.port = await freePort();
    const args = ['-nobrowser', '-dir', this.dir, '-port', String(this.port), '-pin', pin, ...this.extraArgs];
    const env = { ...process.env, HOME: this.home, XDG_CONFIG_HOME: this.cfg, LANG: 'en_US.UTF-8', LC_ALL: '', LC_MESSAGES: '' };
    delete env.DISPLAY;
    delete env.DBUS_SESSION_BUS_ADDRESS;
    Object.assign(env, this.env);
    this.out = '';
    const proc = spawn(this.program, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.proc = proc;
    proc.stdout.on('data', (d) => (this.out += d));
    proc.stderr.on('data', (d) => (this.out += d));
    const deadline = Date.now() + 20000;
    for (;;) {
      const m = this.out.match(/PIN[^:\n]*:\s+([\d ]+)\n/);
      if (m) {
        this.pin = m[1].replace(/\D/g, '');
        const pm = this.out.match(/http:\/\/[^\s:]+:(\d+)/);
        if (pm) this.port = Number(pm[1]);
        if (await this.answers()) return this;
      }
      if (proc.exitCode !== null) throw new Error('program ended: ' + this.out);
      if (Date.now() > deadline) throw new Error('program did not start: ' + this.out);
      await sleep(50);
    }
  }

  async answers() {
    try {
      const r = await fetch(`http://127.0.0.2:${this.port}/api/hello`);
      return r.ok;
    } catch {
      return false;
    }
  }

  async stop() {
    const p = this.proc;
    this.proc = null;
    if (!p || p.exitCode !== null) return;
    const gone = new Promise((r) => p.once('exit', r));
    p.kill('SIGKILL');
    await gone;
  }

  async restart(pin) {
    await this.stop();
    return this.start(pin || this.pin);
  }

  get client() {
    return `http://127.0.0.2:${this.port}/`;
  }
  get host() {
    return `http://127.0.0.1:${this.port}/`;
  }

  async cleanup() {
    await this.stop();
    rmSync(this.root, { recursive: true, force: true });
  }
}

// Writes a file of pseudo-random bytes (fast for large sizes: one random block repeated with a counter).
export function makeFile(path, size) {
  mkdirSync(dirname(path), { recursive: true });
  const fd = openSync(path, 'w');
  const block = randomBytes(1 << 20);
  let left = size;
  let n = 0;
  while (left > 0) {
    block.writeUInt32LE(n++, 0);
    const len = Math.min(left, block.length);
    writeSync(fd, block, 0, len);
    left -= len;
  }
  closeSync(fd);
  return path;
}

export function sha(path) {
  return createHash('sha256').update(readFileSync(path)).digest('hex');
}

// Relative paths of every regular file below root, "/"-separated, sorted.
export function listFiles(root, skip = () => false) {
  const out = [];
  const walk = (d, rel) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      const r = rel ? rel + '/' + name : name;
      if (skip(r)) continue;
      const st = statSync(p);
      if (st.isDirectory()) walk(p, r);
      else out.push(r);
    }
  };
  walk(root, '');
  return out.sort();
}

export function partSize(prog) {
  const tmp = join(prog.dir, '.talmora-transfer-temp');
  if (!existsSync(tmp)) return 0;
  let max = 0;
  for (const n of readdirSync(tmp)) if (n.endsWith('.part')) max = Math.max(max, statSync(join(tmp, n)).size);
  return max;
}

export async function login(page, prog) {
  await page.goto(prog.client);
  await page.locator('#v-pin').waitFor({ state: 'visible' });
  await page.fill('#pinInput', prog.pin);
  await page.click('#pinBtn');
  await page.locator('#v-send').waitFor({ state: 'visible' });
}

// Limits the page's upload rate so a test can act in the middle of a file.
export async function throttle(page, bytesPerSec) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false,
    latency: 0,
    downloadThroughput: -1,
    uploadThroughput: bytesPerSec,
  });
  return cdp;
}

export { sleep, writeFileSync, execFileSync };

// The accessibility engine's moderate, serious and critical findings on the page as it is now.
const axeSource = readFileSync(resolve(here, '../../node_modules/axe-core/axe.min.js'), 'utf8');
export async function axeFindings(page) {
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(axeSource);
  const res = await page.evaluate(() =>
    window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] } }),
  );
  return res.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical' || v.impact === 'moderate')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 4).map((n) => n.target.join(' ') + ' — ' + n.failureSummary.split('\n').slice(1, 2).join('')).join(' | ')}`);
}

// QR codes are read back with an independent decoder: Debian's zbarimg.
export function zbarMissing() {
  try {
    execFileSync('zbarimg', ['--version'], { stdio: 'ignore' });
    return '';
  } catch {
    return 'zbarimg not found (zbar-tools)';
  }
}

// The text of the one QR code in a PNG file.
export const decodeQr = (png) => execFileSync('zbarimg', ['--raw', '-q', png], { encoding: 'utf8' }).replace(/\n$/, '');
