#include "talmora/transfer/copy.h"

#include <algorithm>

#include "talmora/transfer/errors.h"

namespace talmora {

CopyResult copyN(const WriteFn& dst, const ReadFn& src, int64_t count, char* buf, size_t bufSize,
                 const ProgressFn& progress, const ReadyFn& ready) {
  CopyResult res;
  bool ended = false;
  while (res.copied < count && !ended && !res.readErr) {
    // Gather before writing: socket reads come in small pieces, and one large
    // write per buffer costs the disk and the tracker far less.
    size_t want = static_cast<size_t>(std::min<int64_t>(count - res.copied, static_cast<int64_t>(bufSize)));
    size_t have = 0;
    while (have < want && (have == 0 || !ready || ready())) {
      auto r = src(buf + have, want - have);
      if (!r) {
        res.readErr = r.error();
        break;
      }
      if (*r == 0) {
        ended = true;
        break;
      }
      have += *r;
    }
    // Whatever arrived is written even when the read failed, so a resumed
    // upload loses nothing that reached us.
    if (have == 0) break;
    WriteOutcome w = dst(buf, have);
    res.copied += static_cast<int64_t>(w.n);
    if (w.n > 0 && progress) progress(static_cast<int64_t>(w.n), res.copied);
    if (w.err) {
      res.writeErr = w.err;
      return res;
    }
    if (w.n < have) {
      res.writeErr = makeError(transferError::short_write);
      return res;
    }
  }
  if (res.copied >= count) {
    res.readErr.reset();
    return res;
  }
  if (ended) res.readErr = makeError(transferError::unexpected_eof);
  return res;
}

}  // namespace talmora
