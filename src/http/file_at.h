#pragma once
// Positioned reads of an open file for serving it (internal to the layer),
// one file per build: pread, or ReadFile at an offset on Windows. Safe from
// any thread; the file's own offset is no one's to rely on meanwhile.
#include <cstddef>
#include <cstdint>

#include "talmora/util/result.h"

namespace talmora::http {

// Up to n bytes of fd (a C runtime descriptor on Windows) from offset;
// 0 at the end of the file.
Result<size_t> readFileAt(int fd, int64_t offset, char* buf, size_t n);

}  // namespace talmora::http
