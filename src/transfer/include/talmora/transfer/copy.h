#pragma once
// The copy loop under every upload chunk: exactly count bytes from a reader
// to a writer through a caller's buffer. A pure function of its callbacks;
// safe from any thread as long as they are.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "talmora/util/result.h"

namespace talmora {

// The copy loop's result: bytes copied and at most one of the two errors.
struct CopyResult {
  int64_t copied = 0;
  std::optional<Error> readErr;
  std::optional<Error> writeErr;
};
struct WriteOutcome {
  size_t n = 0;
  std::optional<Error> err;
};
using ReadFn = std::function<Result<size_t>(char*, size_t)>;  // 0 = end of data
using WriteFn = std::function<WriteOutcome(const char*, size_t)>;
using ProgressFn = std::function<void(int64_t n, int64_t total)>;
using ReadyFn = std::function<bool()>;  // more data can be read without waiting

// Copies exactly count bytes; ending early is a read error
// (transferError::unexpected_eof), a write that takes less without naming
// an error is transferError::short_write. Reads gather in buf before each
// write; with `ready`, only while more data is waiting, so bytes that
// arrived are written before the next wait. progress, when given, hears of
// every write that took bytes.
CopyResult copyN(const WriteFn& dst, const ReadFn& src, int64_t count, char* buf, size_t bufSize,
                 const ProgressFn& progress, const ReadyFn& ready = {});

}  // namespace talmora
