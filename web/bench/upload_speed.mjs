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
  const t0 = Date.now();
  await page.setInputFiles('#inFiles', [file]);
  await page.locator('#stLine.ok').waitFor({ timeout: 600000 });
  const browserMs = Date.now() - t0;
  const ok = sha(join(prog.dir, 'big.bin')) === sha(file);
  rmSync(join(prog.dir, 'big.bin'));

  // curl: the same route and the same 16 MiB chunks, streamed from pre-cut pieces,
  // as the host (no cookie needed on loopback).
  const pieces = join(src, 'pieces');
  execFileSync('sh', ['-c', 'mkdir -p "$1" && split -b 16M -d -a 4 "$0" "$1/c"', file, pieces]);
  const m = String(Math.floor(statSync(file).mtimeMs) + 1);
  const t1 = Date.now();
  for (let o = 0, i = 0; o < size; o += CHUNK, i++) {
    const url = `http://127.0.0.1:${prog.port}/api/host/up?p=curl.bin&s=${size}&m=${m}&o=${o}`;
    const piece = join(pieces, 'c' + String(i).padStart(4, '0'));
    execFileSync('curl', ['-s', '-f', '-o', '/dev/null', '-X', 'POST', '-H', 'X-Requested-With: xtransfer', '-T', piece, url]);
  }
  const curlMs = Date.now() - t1;
  console.log(`file: ${mib} MiB`);
  console.log(`browser: ${browserMs} ms, ${rate(browserMs)} (byte-exact: ${ok})`);
  console.log(`curl:    ${curlMs} ms, ${rate(curlMs)}`);
  console.log(`browser / curl time: ${(browserMs / curlMs).toFixed(2)}`);
} finally {
  await browser.close();
  await prog.cleanup();
  rmSync(src, { recursive: true, force: true });
}
