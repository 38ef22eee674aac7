// The update server of the browser tests: the test releases of the update
// cycle test behind nginx on 127.0.0.2, with a signed manifest of the new one.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, copyFileSync, writeFileSync, readFileSync, readdirSync, readlinkSync, existsSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { Program, freePort, tempDir, sleep } from './harness.mjs';

const E = process.env;
export const version = '99.0';

// Why the update tests cannot run here, or ''.
export const releasesMissing = () =>
  (!E.TALMORA_RELEASE_OLD || !existsSync(E.TALMORA_RELEASE_OLD) ? 'the test releases are not built (TALMORA_RELEASE_OLD)' : '') ||
  (!E.TALMORA_NGINX || !existsSync(E.TALMORA_NGINX) ? 'nginx not found (TALMORA_NGINX)' : '');

// The manifest of the new release, signed by the openssl command line.
export function manifest(www, keyPem) {
  const exe = join(www, 'update', 'Talmora-Transfer');
  const data = readFileSync(exe);
  const m = {
    product: 'Talmora Transfer',
    version,
    url: 'Talmora-Transfer',
    size: data.length,
    sha256: createHash('sha256').update(data).digest('hex'),
    date: '2026-12-19',
    notesRu: 'Проверка\nобновления',
    notesEn: 'Faster\nand safer',
  };
  const text = ['talmora-update-v1', m.product, m.version, m.url, String(m.size), m.sha256, m.date, m.notesRu, m.notesEn].join('\n');
  const msg = join(www, '..', 'signed.txt');
  writeFileSync(msg, text);
  m.sig = execFileSync('openssl', ['pkeyutl', '-sign', '-rawin', '-inkey', keyPem, '-in', msg]).toString('base64');
  return JSON.stringify(m);
}

async function startNginx(root, work) {
  const port = await freePort();
  const conf = join(work, 'nginx.conf');
  writeFileSync(
    conf,
    `daemon off; master_process off; worker_processes 1; pid ${work}/nginx.pid; error_log ${work}/error.log;
events { worker_connections 64; }
http { access_log off; client_body_temp_path ${work}/b; proxy_temp_path ${work}/p; fastcgi_temp_path ${work}/f;
  uwsgi_temp_path ${work}/u; scgi_temp_path ${work}/s; types { application/json json; }
  default_type application/octet-stream;
  server { listen 127.0.0.2:${port}; root ${root}; limit_rate 8m; } }
`,
  );
  const proc = spawn(E.TALMORA_NGINX, ['-p', work, '-e', join(work, 'error.log'), '-c', conf], { stdio: 'ignore' });
  for (let i = 0; i < 200; i++) {
    try {
      const r = await fetch(`http://127.0.0.2:${port}/update/talmora-transfer.json`);
      if (r.status) return { proc, base: `http://127.0.0.2:${port}` };
    } catch {
      await sleep(25);
    }
  }
  proc.kill('SIGKILL');
  throw new Error('nginx did not start');
}

// The pids running exactly this executable (a copy in the test's own folder).
export function processesOf(path) {
  const out = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (readlinkSync(`/proc/${d}/exe`) === path) out.push(Number(d));
    } catch {
      /* gone or not ours to read */
    }
  }
  return out;
}

// Ends what runs the release copy (the swapped-in new release included) and its folders.
export async function endRelease(prog) {
  for (const pid of processesOf(prog.program)) process.kill(pid, 'SIGTERM');
  for (let i = 0; i < 100 && processesOf(prog.program).length; i++) await sleep(50);
  for (const pid of processesOf(prog.program)) process.kill(pid, 'SIGKILL');
  await prog.cleanup();
}

// The update server, started once per test file: { www, base, releaseProgram(tag), close() }.
export async function updateServer() {
  const root = tempDir('update');
  const www = join(root, 'www');
  mkdirSync(join(www, 'update'), { recursive: true });
  copyFileSync(E.TALMORA_RELEASE_NEW, join(www, 'update', 'Talmora-Transfer'));
  writeFileSync(join(www, 'update', 'talmora-transfer.json'), manifest(www, E.TALMORA_RELEASE_KEY));
  const nginx = await startNginx(www, root);
  return {
    www,
    base: nginx.base,
    // A test release copied into its own folder, so the swap replaces that copy.
    releaseProgram(tag) {
      const prog = new Program(tag);
      mkdirSync(join(prog.root, 'app'));
      prog.program = join(prog.root, 'app', 'talmora-transfer');
      copyFileSync(E.TALMORA_RELEASE_OLD, prog.program);
      execFileSync('chmod', ['755', prog.program]);
      prog.extraArgs = ['-updateurl', nginx.base + '/update/talmora-transfer.json'];
      return prog;
    },
    async close() {
      if (nginx.proc.exitCode !== null || nginx.proc.signalCode) return;
      const gone = new Promise((r) => nginx.proc.once('exit', r));
      nginx.proc.kill('SIGTERM');
      await gone;
    },
  };
}
