#pragma once
// The file operations of the update, each a thin POSIX call with its error as
// a value. Stateless; safe from any thread.
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "talmora/updfmt/reader.h"
#include "talmora/util/result.h"

namespace talmora::update {

// A descriptor closed when it goes out of scope (-1 for none).
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Size of a regular file; nullopt when it does not exist or cannot be read.
std::optional<int64_t> fileSize(const std::string& path);
bool fileExists(const std::string& path);
// unlink; true when the file is gone afterwards (also when it never existed).
bool removeFile(const std::string& path);
// Copies up to `limit` bytes of r into path (created or truncated with
// mode), fsyncs it and closes it; returns the bytes copied. The error text
// names the failing step; `readFailed` tells a read error from a write one.
Result<int64_t> copyToFile(updfmt::Reader& r, const std::string& path, int64_t limit, unsigned mode,
                           bool* readFailed = nullptr);
// Copies a file, creating or truncating the destination with rwxr-xr-x,
// flushed to disk and closed before success is reported.
Status copyFile(const std::string& from, const std::string& to);
// Names in a folder (no "." or ".."); empty when it cannot be read.
std::vector<std::string> listDir(const std::string& dir);
// The folder part of a path ("." when it has none).
std::string dirOf(const std::string& path);
// realpath, or the path itself when that fails.
std::string resolveLinks(const std::string& path);

}  // namespace talmora::update
