// QR codes drawn as inline SVG, so a phone's camera can open an address
// shown on the page. The matrix comes from the qrcode-generator package,
// bundled into the page: nothing is fetched.
import qrcode from 'qrcode-generator';
import { esc } from './format.js';

// Texts go in as UTF-8 bytes (the package's default keeps only the low byte of each character).
qrcode.stringToBytes = (s) => Array.from(new TextEncoder().encode(s));

// The modules of text's QR code: rows of booleans (true = dark).
export function qrMatrix(text, ecl = 'M') {
  const q = qrcode(0, ecl);
  q.addData(String(text), 'Byte');
  q.make();
  const n = q.getModuleCount();
  return Array.from({ length: n }, (_, r) => Array.from({ length: n }, (_, c) => q.isDark(r, c)));
}

// Dark on white whatever the page's colour scheme (cameras expect it), with
// the four-module quiet zone around it. Each row's runs of dark modules are one rectangle.
export function qrSvg(text, label = text) {
  const m = qrMatrix(text);
  const n = m.length;
  const size = n + 8;
  let d = '';
  for (let r = 0; r < n; r++) {
    for (let c = 0; c < n; ) {
      if (!m[r][c]) {
        c++;
        continue;
      }
      let e = c;
      while (e < n && m[r][e]) e++;
      d += `M${c + 4} ${r + 4}h${e - c}v1h${c - e}z`;
      c = e;
    }
  }
  return (
    `<svg class="qr" viewBox="0 0 ${size} ${size}" role="img" aria-label="${esc(label)}" shape-rendering="crispEdges">` +
    `<rect width="${size}" height="${size}" fill="#fff"/><path d="${d}" fill="#000"/></svg>`
  );
}
