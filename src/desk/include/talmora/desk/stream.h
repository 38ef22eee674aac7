#pragma once
// The byte stream the secure channel runs over: a TCP socket in the program,
// an in-memory pipe in tests. One reader and one writer may use it at once.
#include <cstddef>
#include <string_view>

#include "talmora/util/result.h"

namespace talmora::desk {

// Error texts of streams that callers may compare against.
inline constexpr std::string_view kErrEOF = "EOF";
inline constexpr std::string_view kErrUnexpectedEOF = "unexpected EOF";
inline constexpr std::string_view kErrTimeout = "i/o timeout";
inline constexpr std::string_view kErrStreamClosed = "use of closed connection";

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads at least one and at most n bytes; the end of input is kErrEOF.
  virtual Result<size_t> readSome(void* buf, size_t n) = 0;
  // Writes all n bytes or fails.
  virtual Status writeAll(const void* buf, size_t n) = 0;
};

// Reads exactly n bytes: kErrEOF when the stream ends before the first,
// kErrUnexpectedEOF when it ends part-way, else the stream's error.
Status readFull(ByteStream& s, void* buf, size_t n);

}  // namespace talmora::desk
