// Local and session storage that never throw: a browser that refuses them
// behaves as if nothing were stored.

function area(which) {
  try {
    return globalThis[which] || null;
  } catch {
    return null;
  }
}

export function load(key, which = 'localStorage') {
  try {
    const a = area(which);
    return a ? a.getItem(key) : null;
  } catch {
    return null;
  }
}

// Writing null removes the key.
export function save(key, value, which = 'localStorage') {
  try {
    const a = area(which);
    if (!a) return;
    if (value === null || value === undefined) a.removeItem(key);
    else a.setItem(key, String(value));
  } catch {
    /* storage refused */
  }
}

// Kept for this tab's session only.
export const loadSession = (key) => load(key, 'sessionStorage');
export const saveSession = (key, value) => save(key, value, 'sessionStorage');
