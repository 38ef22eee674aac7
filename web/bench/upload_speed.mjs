// Upload speed of one large file over loopback: the page (16 MiB chunks through
// XMLHttpRequest) next to curl sending the same chunks to the same route.
// Usage: TALMORA_PROGRAM=... node bench/upload_speed.mjs [MiB]
import { join } from 'node:path';
import { statSync, rmSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { Program, launchBrowser, tempDir, makeFile, login, sha } from '../tests/e2e/harness.mjs';

const mib = Number(process.argv[2] || 1024);
const size = mib * 1024 * 1024;
const src = tempDir('speed');
const file = makeFile(join(src, 'big.bin'), size);
const CHUNK = 16 * 1024 * 1024;
const prog = await new Program('speed').start();
const browser = await launchBrowser();
const rate = (ms) => ((size / (ms / 1000)) / (1024 * 1024)).toFixed(0) + ' MiB/s';
try {
  const page = await (await browser.newContext()).newPage();
  await login(page, prog);
  const pieces = join(src, 'pieces');
  execFileSync('sh', ['-c', 'mkdir -p "$1" && split -b 16M -d -a 4 "$0" "$1/c"', file, pieces]);

  let round = 0;
  async function viaBrowser() {
    // A new session each round: the file was deleted, so the server takes it again.
    const t0 = Date.now();
    await page.setInputFiles('#inFiles', [file]);
    await page.locator('#stLine.ok').waitFor({ timeout: 600000 });
    const ms = Date.now() - t0;
    if (sha(join(prog.dir, 'big.bin')) !== sha(file)) throw new Error('browser upload differs');
    rmSync(join(prog.dir, 'big.bin'));
    return ms;
  }
  // curl: the same route and the same 16 MiB chunks, streamed from pre-cut pieces,
  // as the host (no cookie needed on loopback).
  function viaCurl() {
    const m = String(Math.floor(statSync(file).mtimeMs) + 1 + round++);
    const t1 = Date.now();
    for (let o = 0, i = 0; o < size; o += CHUNK, i++) {
      const url = `http://127.0.0.1:${prog.port}/api/host/up?p=curl.bin&s=${size}&m=${m}&o=${o}`;
      const piece = join(pieces, 'c' + String(i).padStart(4, '0'));
      execFileSync('curl', ['-s', '-f', '-o', '/dev/null', '-X', 'POST', '-H', 'X-Requested-With: xtransfer', '-H', 'Expect:', '-T', piece, url]);
    }
    const ms = Date.now() - t1;
    rmSync(join(prog.dir, 'To Mac', 'curl.bin'));
    return ms;
  }
  const b1 = await viaBrowser();
  const c1 = viaCurl();
  const c2 = viaCurl();
  const b2 = await viaBrowser();
  const browserMs = Math.min(b1, b2);
  const curlMs = Math.min(c1, c2);
  const ok = true;
  console.log(`file: ${mib} MiB`);
  console.log(`browser: best of ${b1}, ${b2} ms: ${rate(browserMs)} (byte-exact)`);
  console.log(`curl:    best of ${c1}, ${c2} ms: ${rate(curlMs)}`);
  console.log(`browser / curl time: ${(browserMs / curlMs).toFixed(2)}`);
} finally {
  await browser.close();
  await prog.cleanup();
  rmSync(src, { recursive: true, force: true });
}
