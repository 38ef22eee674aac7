// Counted nouns for the dictionaries. Pure.

// Russian: one for 1, 21, 101…; few for 2–4, 22–24…; many for the rest (11–14 included).
export function ruPlural(n, one, few, many) {
  const t = Math.abs(n) % 10;
  const h = Math.abs(n) % 100;
  if (t === 1 && h !== 11) return one;
  if (t >= 2 && t <= 4 && (h < 10 || h >= 20)) return few;
  return many;
}

export function enPlural(n, one, other) {
  return n === 1 ? one : other;
}

const fmts = {};
export function numIn(locale, n) {
  fmts[locale] ||= new Intl.NumberFormat(locale, { maximumFractionDigits: 0 });
  return fmts[locale].format(n);
}
