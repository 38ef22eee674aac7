// Upload client constants and the retry back-off. Pure.
export const CHUNK = 16 * 1024 * 1024;
export const BIG = 32 * 1024 * 1024;
export const SMALL_WORKERS = 3;
export const PLAN_BATCH = 500;
export const CHUNK_TIMEOUT_MS = 240000;
export const READ_FAIL_LIMIT = 5;

// Wait before retry number a + 1: 600 ms doubling, capped at 10 s.
export const backoff = (a) => Math.min(10000, 600 * 2 ** Math.min(Math.max(0, a), 5));
