#pragma once
// The file operations of the update over the Env, each with its error as a
// value, and readers over an Env's File. The functions keep no state and are
// safe from any thread; a reader is used by one thread at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "talmora/updfmt/reader.h"
#include "talmora/util/env.h"
#include "talmora/util/result.h"

namespace talmora::update {

// Reads a File from its current position; does not own it.
class FileReader final : public updfmt::Reader {
 public:
  explicit FileReader(File& f) : f_(f) {}
  Result<size_t> read(char* buf, size_t n) override { return f_.read(buf, n); }

 private:
  File& f_;
};

// Reads a File at any offset by moving its position; does not own it.
class FileReaderAt final : public updfmt::ReaderAt {
 public:
  explicit FileReaderAt(File& f) : f_(f) {}
  Result<size_t> readAt(char* buf, size_t n, int64_t offset) override;

 private:
  File& f_;
};

// Size of a regular file; nullopt when it does not exist or cannot be read.
std::optional<int64_t> fileSize(Env& env, const std::string& path);
bool fileExists(Env& env, const std::string& path);
// Removes a file; true when it is gone afterwards (also when it never existed).
bool removeFile(Env& env, const std::string& path);
// Copies up to `limit` bytes of r into path (created or truncated with
// mode), syncs it and closes it; returns the bytes copied. The error text
// names the failing step; `readFailed` tells a read error from a write one.
Result<int64_t> copyToFile(Env& env, updfmt::Reader& r, const std::string& path, int64_t limit, unsigned mode,
                           bool* readFailed = nullptr);
// Copies a file, creating or truncating the destination with rwxr-xr-x,
// flushed to disk and closed before success is reported.
Status copyFile(Env& env, const std::string& from, const std::string& to);
// Names in a folder; empty when it cannot be read.
std::vector<std::string> listNames(Env& env, const std::string& dir);
// The folder part of a path ("." when it has none).
std::string dirOf(const std::string& path);
// The path with its links resolved, or the path itself when that fails.
std::string resolveLinks(Env& env, const std::string& path);

}  // namespace talmora::update
