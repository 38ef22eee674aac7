#pragma once
// Byte sources for hashing and package reading: sequential and random-access
// readers with file and memory implementations. An instance is used by one
// thread at a time; FdReaderAt and MemoryReaderAt may be read concurrently.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "talmora/util/result.h"

namespace talmora::updfmt {

class Reader {
 public:
  virtual ~Reader() = default;
  // Up to n bytes into buf; 0 means end of stream.
  virtual Result<size_t> read(char* buf, size_t n) = 0;
};

class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  // Up to n bytes from offset; fewer only at the end, 0 at or past it.
  virtual Result<size_t> readAt(char* buf, size_t n, int64_t offset) = 0;
};

// Reads a file descriptor from its current position; does not own it.
class FdReader final : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  Result<size_t> read(char* buf, size_t n) override;

 private:
  int fd_;
};

// pread on a file descriptor; does not own it.
class FdReaderAt final : public ReaderAt {
 public:
  explicit FdReaderAt(int fd) : fd_(fd) {}
  Result<size_t> readAt(char* buf, size_t n, int64_t offset) override;

 private:
  int fd_;
};

// Over bytes that outlive the reader.
class MemoryReader final : public Reader {
 public:
  explicit MemoryReader(std::string_view data) : data_(data) {}
  Result<size_t> read(char* buf, size_t n) override;

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

class MemoryReaderAt final : public ReaderAt {
 public:
  explicit MemoryReaderAt(std::string_view data) : data_(data) {}
  Result<size_t> readAt(char* buf, size_t n, int64_t offset) override;

 private:
  std::string_view data_;
};

struct StreamHash {
  std::string hex;    // 64 lower-case hex digits
  int64_t bytes = 0;  // bytes read before the end or the error
  Status status;      // the read error, if one ended the stream
};

// SHA-256 of everything the reader yields; on a read error the digest is of
// the bytes read before it.
StreamHash SHA256Hex(Reader& r);

}  // namespace talmora::updfmt
