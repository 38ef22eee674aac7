// Local storage that never throws: a browser that refuses it behaves as if nothing were stored.

export function load(key) {
  try {
    return globalThis.localStorage ? localStorage.getItem(key) : null;
  } catch {
    return null;
  }
}

// Writing null removes the key.
export function save(key, value) {
  try {
    if (!globalThis.localStorage) return;
    if (value === null || value === undefined) localStorage.removeItem(key);
    else localStorage.setItem(key, String(value));
  } catch {
    /* storage refused */
  }
}
