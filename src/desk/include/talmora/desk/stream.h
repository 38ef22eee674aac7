#pragma once
// The byte stream the secure channel runs over: a TCP socket in the program,
// an in-memory pipe in tests. One reader and one writer may use it at once.
#include <cstddef>
#include "talmora/desk/errors.h"
#include "talmora/util/result.h"

namespace talmora::desk {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads at least one and at most n bytes; the end of input is error::eof.
  virtual Result<size_t> readSome(void* buf, size_t n) = 0;
  // Writes all n bytes or fails.
  virtual Status writeAll(const void* buf, size_t n) = 0;
};

// Reads exactly n bytes: error::eof when the stream ends before the first,
// error::unexpected_eof when it ends part-way, else the stream's error.
Status readFull(ByteStream& s, void* buf, size_t n);

}  // namespace talmora::desk
