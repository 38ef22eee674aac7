// One small driver surface over the three browser engines the page is tested in:
// Chromium through Playwright, WebKit (WebKitGTK's MiniBrowser) through
// WebKitWebDriver, Firefox ESR through WebDriver BiDi. The cross-engine
// scenarios use only what this surface offers, so each runs in every engine.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join, delimiter } from 'node:path';
import { chromium } from 'playwright-core';
import { Builder, By, Key } from 'selenium-webdriver';
import puppeteer from 'puppeteer-core';
import { chromiumPath, programPath, tempDir, sleep } from './harness.mjs';

const root = typeof process.getuid === 'function' && process.getuid() === 0;

function which(names) {
  for (const dir of (process.env.PATH || '').split(delimiter))
    for (const n of names) if (existsSync(join(dir, n))) return join(dir, n);
  return null;
}
const miniBrowser = () =>
  ['/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser', '/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser', '/usr/libexec/webkit2gtk-4.1/MiniBrowser'].find(existsSync) || null;

// Processes started here, ended by pid when the tests end, whatever happened.
const children = new Set();
function track(p) {
  children.add(p);
  p.once('exit', () => children.delete(p));
  return p;
}
process.on('exit', () => {
  for (const p of children) try { process.kill(p.pid, 'SIGKILL'); } catch { /* gone */ }
});
async function end(p) {
  if (!p || p.exitCode !== null || p.signalCode) return;
  const gone = new Promise((r) => p.once('exit', r));
  p.kill('SIGKILL');
  await gone;
}

async function until(cond, ms, what) {
  const stop = Date.now() + ms;
  for (;;) {
    const v = await cond();
    if (v) return v;
    if (Date.now() > stop) throw new Error('timed out: ' + what);
    await sleep(30);
  }
}

function freeTcpPort() {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once('error', fail);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

// Browser-side checks, shared by every engine: written as source so that the
// W3C driver, which takes script text, runs the very same code.
const VISIBLE = `(e) => !!e && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden'`;

// The drivers' own evaluation is not bound by the page's script policy, which
// forbids eval in the page; so the call goes over as one expression.
const expression = (fn, args) =>
  typeof fn === 'string' ? `(function () { ${fn} }).apply(null, ${JSON.stringify(args)})` : `(${fn}).apply(null, ${JSON.stringify(args)})`;

// Base class: everything below is expressed through evaluate() and a handful
// of native actions that each engine implements.
class Page {
  constructor(engine) {
    this.engine = engine;
    this.errors = [];  // uncaught exceptions and console errors the page produced
  }
  async text(sel) {
    return this.evaluate((s) => { const e = document.querySelector(s); return e ? e.textContent : null; }, sel);
  }
  async value(sel) {
    return this.evaluate((s) => document.querySelector(s).value, sel);
  }
  async attr(sel, name) {
    return this.evaluate((s, n) => { const e = document.querySelector(s); return e ? e.getAttribute(n) : null; }, sel, name);
  }
  async visible(sel) {
    return this.evaluate(`return (${VISIBLE})(document.querySelector(arguments[0]))`, sel);
  }
  async title() {
    return this.evaluate(() => document.title);
  }
  // Waits until sel is shown (or hidden, or holds text).
  async waitFor(sel, { state = 'visible', text = null, timeout = 30000 } = {}) {
    const src = `const e = document.querySelector(arguments[0]); const vis = (${VISIBLE})(e);
      if (arguments[1] === 'hidden') return !vis;
      if (arguments[1] === 'attached' ? !e : !vis) return false;
      return arguments[2] === null || e.textContent.includes(arguments[2]);`;
    try {
      await until(() => this.evaluate(src, sel, state, text), timeout, `${sel} ${state} ${text || ''} in ${this.engine}`);
    } catch (e) {
      // What the page showed instead, for the failure report.
      const seen = await this.evaluate((s) => { const el = document.querySelector(s); return el ? el.textContent.slice(0, 200) : '(none)'; }, sel).catch(() => '?');
      e.message += ` (it shows: ${JSON.stringify(seen)})`;
      throw e;
    }
  }
  // Waits until fn(...args), run in the page, is truthy; returns its value.
  async waitUntil(fn, ...args) {
    let timeout = 30000;
    if (args.length && args[args.length - 1] && typeof args[args.length - 1] === 'object' && 'timeout' in args[args.length - 1]) timeout = args.pop().timeout;
    return until(() => this.evaluate(fn, ...args), timeout, `${String(fn).slice(0, 80)} in ${this.engine}`);
  }
}

// ---- Chromium (Playwright) ----
class ChromiumPage extends Page {
  constructor(ctx, page) {
    super('chromium');
    this.ctx = ctx;
    this.p = page;
    page.on('pageerror', (e) => this.errors.push(String(e)));
    // A refused request (a wrong PIN's 403) is logged as an error too; it is not the page's.
    page.on('console', (m) => m.type() === 'error' && !/^Failed to load resource/.test(m.text()) && this.errors.push(m.text()));
  }
  goto(url) { return this.p.goto(url); }
  reload() { return this.p.reload(); }
  url() { return this.p.url(); }
  click(sel) { return this.p.click(sel); }
  fill(sel, v) { return this.p.fill(sel, v); }
  type(sel, v) { return this.p.locator(sel).pressSequentially(v); }
  press(sel, key) { return this.p.press(sel, key); }
  keys(key) { return this.p.keyboard.press(key); }
  setFiles(sel, paths) { return this.p.setInputFiles(sel, paths); }
  // Only this driver can set a folder on a folder input: WebKit's hands over the
  // folder as one empty file, Firefox's refuses it.
  setFolder(sel, dir) { return this.p.setInputFiles(sel, dir); }
  evaluate(fn, ...args) { return this.p.evaluate(expression(fn, args)); }
  async screenshot(path) { await this.p.screenshot({ path }); }
  close() { return this.ctx.close(); }
}

async function chromiumBrowser() {
  const b = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: root ? ['--no-sandbox'] : [] });
  return {
    async newPage({ locale = 'en-US', viewport = { width: 1280, height: 900 }, dark = false, downloads = null, userAgent } = {}) {
      const ctx = await b.newContext({ locale, viewport, colorScheme: dark ? 'dark' : 'light', acceptDownloads: !!downloads, userAgent });
      const page = new ChromiumPage(ctx, await ctx.newPage());
      if (downloads) page.p.on('download', (d) => d.saveAs(join(downloads, d.suggestedFilename())).catch(() => {}));
      return page;
    },
    close: () => b.close(),
  };
}

// ---- WebKit (WebKitWebDriver + MiniBrowser under Xvfb) ----
// The driver holds one session, so every page gets a driver (and a browser)
// of its own; its environment carries the page's language and save folder.
let xvfb = null;
async function display() {
  if (xvfb) return xvfb.display;
  const p = track(spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1200x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] }));
  let out = '';
  p.stdio[3].on('data', (d) => (out += d));
  await until(() => /\d+\n/.test(out) || p.exitCode !== null, 20000, 'Xvfb');
  if (p.exitCode !== null) throw new Error('Xvfb did not start');
  xvfb = { proc: p, display: ':' + out.trim() };
  // The display stays up for the whole file; its pipe and process must not
  // keep the test process alive once the tests are done (the exit handler
  // ends it).
  p.stdio[3].destroy();
  p.unref();
  return xvfb.display;
}
process.on('exit', () => { if (xvfb) try { process.kill(xvfb.proc.pid, 'SIGKILL'); } catch { /* gone */ } });

const wdKeys = { Enter: Key.ENTER, Escape: Key.ESCAPE, Tab: Key.TAB, End: Key.END, Home: Key.HOME, ArrowLeft: Key.ARROW_LEFT, ArrowRight: Key.ARROW_RIGHT, ArrowDown: Key.ARROW_DOWN, ArrowUp: Key.ARROW_UP, Backspace: Key.BACK_SPACE, Space: ' ', 'Shift+Tab': Key.chord(Key.SHIFT, Key.TAB) };

class WebKitPage extends Page {
  constructor(driver, wd, log) {
    super('webkit');
    this.d = driver;
    this.wd = wd;
    this.log = log;
  }
  // MiniBrowser writes console messages to its output; errors are taken from there.
  async sync() {
    const lines = this.log.text.split('\n');
    this.log.text = lines.pop();
    for (const l of lines) if (/^CONSOLE JS ERROR/.test(l)) this.errors.push(l);
  }
  async goto(url) { await this.d.get(url); }
  async reload() { await this.d.navigate().refresh(); }
  url() { return this.d.getCurrentUrl(); }
  async click(sel) { await (await this.d.findElement(By.css(sel))).click(); }
  async fill(sel, v) {
    const e = await this.d.findElement(By.css(sel));
    await e.clear();
    if (v) await e.sendKeys(v);
  }
  async type(sel, v) { await (await this.d.findElement(By.css(sel))).sendKeys(v); }
  async press(sel, key) { await (await this.d.findElement(By.css(sel))).sendKeys(wdKeys[key] ?? key); }
  async keys(key) { await this.d.actions().sendKeys(wdKeys[key] ?? key).perform(); }
  async setFiles(sel, paths) { await (await this.d.findElement(By.css(sel))).sendKeys([].concat(paths).join('\n')); }
  async evaluate(fn, ...args) {
    const src = typeof fn === 'string' ? fn : `return (${fn}).apply(null, arguments)`;
    const r = await this.d.executeScript(src, ...args);
    await this.sync();
    return r;
  }
  async screenshot(path) { writeFileSync(path, Buffer.from(await this.d.takeScreenshot(), 'base64')); }
  async close() {
    try { await this.d.quit(); } catch { /* the browser may be gone already */ }
    await end(this.wd);
  }
}

async function webkitBrowser() {
  const disp = await display();
  return {
    async newPage({ locale = 'en-US', viewport = { width: 1280, height: 900 }, dark = false, downloads = null, userAgent } = {}) {
      const port = await freeTcpPort();
      const home = tempDir('webkit');
      const lang = locale.replace('-', '_') + '.UTF-8';
      const env = {
        ...process.env, DISPLAY: disp, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_CACHE_HOME: join(home, '.cache'),
        XDG_DATA_HOME: join(home, '.local'), XDG_DOWNLOAD_DIR: downloads || join(home, 'Downloads'),
        LANG: lang, LANGUAGE: locale.replace('-', '_'), LC_ALL: '', GDK_BACKEND: 'x11', WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      };
      delete env.DBUS_SESSION_BUS_ADDRESS;
      // MiniBrowser saves downloads in the user's download folder, from this file.
      mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
      writeFileSync(join(env.XDG_CONFIG_HOME, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${env.XDG_DOWNLOAD_DIR}"\n`);
      const wd = track(spawn(which(['WebKitWebDriver']), ['--port=' + port], { env, stdio: ['ignore', 'pipe', 'pipe'] }));
      const log = { text: '' };
      wd.stdout.on('data', (d) => (log.text += d));
      wd.stderr.on('data', (d) => (log.text += d));
      const args = ['--automation', '--enable-write-console-messages-to-stdout=true'];
      if (dark) args.push('--dark-mode');
      if (userAgent) args.push('--user-agent=' + userAgent);
      let driver;
      await until(async () => {
        try {
          driver = await new Builder()
            .usingServer(`http://127.0.0.1:${port}`)
            .withCapabilities({ browserName: 'MiniBrowser', 'webkitgtk:browserOptions': { binary: miniBrowser(), args } })
            .build();
          return true;
        } catch (e) {
          if (wd.exitCode !== null) throw new Error('WebKitWebDriver ended: ' + log.text);
          return false;
        }
      }, 30000, 'WebKitWebDriver session');
      // The window is the viewport plus nothing: MiniBrowser in automation mode has no toolbar.
      await driver.manage().window().setRect({ width: Math.max(viewport.width, 447), height: viewport.height });
      return new WebKitPage(driver, wd, log);
    },
    close: async () => {},
  };
}

// ---- Firefox ESR (WebDriver BiDi) ----
class FirefoxPage extends Page {
  constructor(ctx, page) {
    super('firefox');
    this.ctx = ctx;
    this.p = page;
    page.on('pageerror', (e) => this.errors.push(String(e)));
    page.on('console', (m) => m.type() === 'error' && this.errors.push(m.text()));
  }
  async goto(url) { await this.p.goto(url); }
  async reload() { await this.p.reload(); }
  url() { return this.p.url(); }
  async click(sel) { await this.p.click(sel); }
  async fill(sel, v) {
    await this.p.$eval(sel, (e) => { e.focus(); e.select(); });
    if (v) await this.p.keyboard.type(v);
    else await this.p.keyboard.press('Backspace');
  }
  async type(sel, v) { await this.p.focus(sel); await this.p.keyboard.type(v); }
  async press(sel, key) { await this.p.focus(sel); await this.keys(key); }
  async keys(key) {
    if (key === 'Shift+Tab') {
      await this.p.keyboard.down('Shift');
      await this.p.keyboard.press('Tab');
      await this.p.keyboard.up('Shift');
    } else await this.p.keyboard.press(key === 'Space' ? ' ' : key);
  }
  async setFiles(sel, paths) { await (await this.p.$(sel)).uploadFile(...[].concat(paths)); }
  evaluate(fn, ...args) { return this.p.evaluate(expression(fn, args)); }
  async screenshot(path) { await this.p.screenshot({ path }); }
  close() { return this.ctx.close(); }
}

// Preferences that keep Firefox from reaching anything but the page under test.
const quietFirefox = {
  'app.update.enabled': false, 'app.update.auto': false, 'app.normandy.enabled': false, 'app.shield.optoutstudies.enabled': false,
  'browser.safebrowsing.malware.enabled': false, 'browser.safebrowsing.phishing.enabled': false,
  'browser.safebrowsing.downloads.enabled': false, 'browser.safebrowsing.blockedURIs.enabled': false,
  'datareporting.healthreport.uploadEnabled': false, 'datareporting.policy.dataSubmissionEnabled': false,
  'toolkit.telemetry.enabled': false, 'toolkit.telemetry.unified': false, 'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false, 'browser.newtabpage.enabled': false, 'extensions.update.enabled': false,
  'browser.search.update': false, 'network.dns.disablePrefetch': true, 'network.prefetch-next': false,
  'browser.aboutwelcome.enabled': false, 'media.gmp-manager.url': '', 'extensions.getAddons.cache.enabled': false,
  // The driver would keep a copy of every request body (each upload chunk):
  // a limit below its collectors' size makes it collect none.
  'remote.network.maxTotalDataSize': 0,
};

async function firefoxBrowser() {
  const launched = new Map();  // one browser per language and scheme: both are launch-time preferences there
  const get = async (locale, dark, downloads) => {
    const key = `${locale}|${dark}|${downloads}`;
    if (!launched.has(key)) {
      const prefs = { ...quietFirefox, 'intl.accept_languages': locale + ',' + locale.split('-')[0], 'intl.locale.requested': locale, 'layout.css.prefers-color-scheme.content-override': dark ? 0 : 1 };
      if (downloads) Object.assign(prefs, { 'browser.download.dir': downloads, 'browser.download.folderList': 2, 'browser.download.useDownloadDir': true, 'browser.download.always_ask_before_handling_new_types': false });
      launched.set(key, puppeteer.launch({
        browser: 'firefox', executablePath: which(['firefox-esr', 'firefox']), headless: true, extraPrefsFirefox: prefs,
        userDataDir: tempDir('firefox'), handleSIGINT: false, handleSIGTERM: false, handleSIGHUP: false, defaultViewport: null,
        // Subscribed to network events, Firefox's remote agent reads every request's whole
        // body into a string (each upload chunk) whether or not anything collects it.
        networkEnabled: false,
      }));
    }
    return launched.get(key);
  };
  return {
    async newPage({ locale = 'en-US', viewport = { width: 1280, height: 900 }, dark = false, downloads = null, userAgent } = {}) {
      const b = await get(locale, dark, downloads);
      const ctx = await b.createBrowserContext();
      const p = await ctx.newPage();
      // Headless Firefox keeps every tab in one window: only the front one is visible,
      // and the page stops polling while hidden.
      await p.bringToFront();
      await p.setViewport(viewport);
      if (userAgent) await p.setUserAgent(userAgent);
      return new FirefoxPage(ctx, p);
    },
    close: async () => { for (const b of launched.values()) await (await b).close(); },
  };
}

// ---- the table of engines ----
const table = [
  { name: 'chromium', missing: () => (chromiumPath() ? '' : 'chromium not found (set TALMORA_CHROMIUM)'), launch: chromiumBrowser },
  {
    name: 'webkit',
    missing: () => (!which(['WebKitWebDriver']) ? 'WebKitWebDriver not found (Debian package webkit2gtk-driver)'
      : !miniBrowser() ? 'MiniBrowser not found (Debian package libwebkit2gtk-4.1-0)' : !which(['Xvfb']) ? 'Xvfb not found' : ''),
    launch: webkitBrowser,
  },
  { name: 'firefox', missing: () => (which(['firefox-esr', 'firefox']) ? '' : 'firefox-esr not found'), launch: firefoxBrowser },
];

// The engines to run: all, or those named in TALMORA_ENGINES ("webkit,firefox").
// Each carries `why`: the reason it is skipped, or false.
export function engines() {
  const want = (process.env.TALMORA_ENGINES || '').split(',').filter(Boolean);
  return table
    .filter((e) => !want.length || want.includes(e.name))
    .map((e) => ({ ...e, why: (programPath() ? e.missing() : 'talmora-transfer not built (set TALMORA_PROGRAM)') || false }));
}
export const engine = (name) => table.find((e) => e.name === name);
export { until };
