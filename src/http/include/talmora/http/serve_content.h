#pragma once
// Answers a GET/HEAD from a seekable source with the conditional and range
// rules of RFC 9110: If-Modified-Since, If-Unmodified-Since, If-Range (dates
// only), 304, 412, 206 with one range, multipart/byteranges for several, 416,
// HEAD without a body. Sets Accept-Ranges, Last-Modified, Content-Length and
// Content-Range; the caller sets Content-Type and anything else beforehand.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "talmora/http/request.h"
#include "talmora/http/response.h"
#include "talmora/util/result.h"

namespace talmora::http {

class ContentSource {
 public:
  virtual ~ContentSource() = default;
  virtual int64_t size() const = 0;
  // Reads up to n bytes at offset; 0 at the end.
  virtual Result<size_t> readAt(int64_t offset, char* buf, size_t n) = 0;
  // A file descriptor (a C runtime one on Windows) that the layer sends
  // from directly, or -1.
  virtual int fd() const { return -1; }
};

// A regular file; the descriptor stays owned by the caller.
class FileSource final : public ContentSource {
 public:
  FileSource(int fd, int64_t size) : fd_(fd), size_(size) {}
  int64_t size() const override { return size_; }
  Result<size_t> readAt(int64_t offset, char* buf, size_t n) override;
  int fd() const override { return fd_; }

 private:
  int fd_;
  int64_t size_;
};

struct ServeHooks {
  // Called with the status just before the header goes out.
  std::function<void(int status)> onStatus;
  // Called after each body write with the bytes that write passed on.
  std::function<void(int64_t bytes)> onWrite;
};

// modTimeMs: Unix milliseconds for Last-Modified, 0 for none.
void serveContent(Request& req, Response& res, int64_t modTimeMs, ContentSource& src, const ServeHooks& hooks = {});

// "Sun, 06 Nov 1994 08:49:37 GMT" and back (the three formats of RFC 9110).
std::string httpDate(int64_t unixSeconds);
std::optional<int64_t> parseHttpDate(std::string_view s);

}  // namespace talmora::http
