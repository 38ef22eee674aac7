// Bundles the page into one self-contained HTML file: script, style sheet and
// fonts inline, so the page needs nothing but its own API once loaded.
// Usage: node build.mjs [--out FILE]   (default: dist/index.html)
import { readFileSync, writeFileSync, mkdirSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const mods = join(here, 'node_modules');
if (!existsSync(join(mods, 'esbuild'))) {
  console.error('web/node_modules is missing: run scripts/bootstrap (or npm ci in web/)');
  process.exit(1);
}
const { build } = await import('esbuild');

// Each face: the family name used by the style sheet, the package, and the
// weights wanted. The packages' own CSS supplies the unicode ranges.
const FACES = [
  { family: 'Geologica', pkg: '@fontsource-variable/geologica', css: 'wght.css', weights: ['100 900'], variable: true },
  { family: 'Onest', pkg: '@fontsource/onest', css: '{w}.css', weights: ['400', '500', '600'] },
  { family: 'JetBrains Mono', pkg: '@fontsource/jetbrains-mono', css: '{w}.css', weights: ['500', '600'] },
];
const SUBSETS = ['cyrillic', 'latin'];

function faceRules() {
  const out = [];
  for (const f of FACES) {
    for (const w of f.weights) {
      const cssFile = join(mods, f.pkg, f.css.replace('{w}', w));
      const blocks = readFileSync(cssFile, 'utf8').split('@font-face').slice(1);
      for (const sub of SUBSETS) {
        // The block whose file is exactly this subset (not "-ext").
        const re = new RegExp(`url\\(\\./files/([a-z0-9-]+-${sub}-[a-z0-9]+-normal\\.woff2)\\)`);
        const block = blocks.find((b) => re.test(b));
        if (!block) throw new Error(`no ${sub} face for ${f.family} ${w} in ${cssFile}`);
        const file = block.match(re)[1];
        const range = (block.match(/unicode-range:\s*([^;]+);/) || [])[1];
        if (!range) throw new Error(`no unicode-range for ${file}`);
        const data = readFileSync(join(mods, f.pkg, 'files', file)).toString('base64');
        out.push(
          `@font-face{font-family:'${f.family}';font-style:normal;font-display:swap;` +
            `font-weight:${w};src:url(data:font/woff2;base64,${data}) format('woff2');` +
            `unicode-range:${range.trim()}}`,
        );
      }
    }
  }
  return out.join('\n');
}

async function bundle() {
  const js = await build({
    entryPoints: [join(here, 'src/main.js')],
    bundle: true,
    format: 'iife',
    minify: true,
    write: false,
    charset: 'utf8',
    target: ['es2020'],
    legalComments: 'none',
  });
  const css = await build({
    entryPoints: [join(here, 'src/style.css')],
    bundle: true,
    minify: true,
    write: false,
    charset: 'utf8',
    loader: { '.css': 'css' },
  });
  return { js: js.outputFiles[0].text.trim(), css: css.outputFiles[0].text.trim() };
}

function favicon() {
  const svg = readFileSync(join(here, 'src/logo.svg'), 'utf8').replace(/\s*\n\s*/g, ' ').trim();
  return 'data:image/svg+xml,' + encodeURIComponent(svg);
}

const args = process.argv.slice(2);
const oi = args.indexOf('--out');
const outFile = oi >= 0 ? args[oi + 1] : join(here, 'dist/index.html');

const { js, css } = await bundle();
// An inline script ends at the first "</script", whatever the JS around it.
if (/<\/script/i.test(js)) throw new Error('bundle contains "</script"');
if (/<\/style/i.test(css)) throw new Error('style sheet contains "</style"');

const tpl = readFileSync(join(here, 'src/index.html'), 'utf8');
const parts = { FONTS: faceRules(), STYLE: css, SCRIPT: js, FAVICON: favicon() };
const html = tpl.replace(/\/\*@(FONTS|STYLE|SCRIPT)@\*\/|@FAVICON@/g, (m, k) => parts[k || 'FAVICON']);
mkdirSync(dirname(outFile), { recursive: true });
writeFileSync(outFile, html);
