// serveContent with arbitrary Range and If-* headers over a small source,
// through a real connection. The answer must be one of the statuses the
// rules allow, and its body must be exactly what its Content-Length and
// Content-Range (or the multipart parts) announce.
//
// Input: byte 0 picks the method and source, bytes 1-2 the size (0-511),
// bytes 3-6 the modification time; the rest is header values separated by
// newlines, in the order of kFields. A value "@", "@+" or "@-" stands for the
// modification time as a date (and one second after or before it).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "drive_connection.h"
#include "talmora/http/serve_content.h"

using namespace talmora;

namespace {

constexpr const char* kFields[] = {"Range", "If-Range", "If-Modified-Since", "If-Unmodified-Since", "If-Match",
                                   "If-None-Match"};

// Bytes in memory; `lie` reports more than there is, like a file that
// shrank after it was measured.
class MemSource final : public http::ContentSource {
 public:
  MemSource(std::string bytes, int64_t claimed) : bytes_(std::move(bytes)), claimed_(claimed) {}
  int64_t size() const override { return claimed_; }
  Result<size_t> readAt(int64_t offset, char* buf, size_t n) override {
    if (offset >= static_cast<int64_t>(bytes_.size())) return size_t{0};
    size_t k = std::min(n, bytes_.size() - static_cast<size_t>(offset));
    std::memcpy(buf, bytes_.data() + offset, k);
    return k;
  }

 private:
  std::string bytes_;
  int64_t claimed_;
};

struct Case {
  std::string method;
  std::string content;
  int64_t claimed = 0;
  bool file = false;
  int64_t modMs = 0;
};

thread_local Case* current = nullptr;

void handle(http::Request& req, http::Response& res) {
  Case& c = *current;
  res.headers().set("X-Fuzz-Method", req.method());
  res.headers().set("Content-Type", "text/plain");
  if (c.file) {
    int fd = ::memfd_create("fuzz", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, c.content.data(), c.content.size()) == static_cast<ssize_t>(c.content.size()));
    http::FileSource src(fd, c.claimed);
    http::serveContent(req, res, c.modMs, src);
    ::close(fd);
  } else {
    MemSource src(c.content, c.claimed);
    http::serveContent(req, res, c.modMs, src);
  }
}

struct Range {
  int64_t first, last;
};

// "bytes a-b/size"
Range contentRange(std::string_view v, int64_t size) {
  FUZZ_CHECK(v.substr(0, 6) == "bytes ");
  v.remove_prefix(6);
  size_t dash = v.find('-'), slash = v.find('/');
  FUZZ_CHECK(dash != std::string_view::npos && slash != std::string_view::npos && dash < slash);
  Range r{std::stoll(std::string(v.substr(0, dash))), std::stoll(std::string(v.substr(dash + 1, slash - dash - 1)))};
  FUZZ_CHECK(std::string(v.substr(slash + 1)) == std::to_string(size));
  FUZZ_CHECK(r.first >= 0 && r.first <= r.last && r.last < size);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  static const http::ServerOptions opts = fuzz::fuzzOptions();
  static const http::Handler handler = handle;
  Case c;
  static const char* kMethods[] = {"GET", "HEAD", "POST", "GET"};
  c.method = kMethods[data[0] & 3];
  c.file = data[0] & 4;
  bool lie = (data[0] & 0x18) == 0x18;
  int64_t n = (data[1] | data[2] << 8) & 511;
  c.content.resize(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) c.content[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
  c.claimed = lie ? n + 1 + (data[1] & 7) : n;
  uint32_t t;
  std::memcpy(&t, data + 3, 4);
  c.modMs = (data[0] & 0x20) ? 0 : static_cast<int64_t>(t) * 1000 + (t & 0x3FF) % 1000;
  int64_t modSec = c.modMs / 1000;

  std::string req = c.method + " /f HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  std::string_view rest(reinterpret_cast<const char*>(data) + 7, size - 7);
  for (const char* field : kFields) {
    if (rest.empty()) break;
    size_t nl = rest.find('\n');
    std::string v(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (v == "@") v = http::httpDate(modSec);
    if (v == "@+") v = http::httpDate(modSec + 1);
    if (v == "@-") v = http::httpDate(modSec - 1);
    // Only values a client can actually send in a header line.
    std::string clean;
    for (char ch : v)
      if (ch != '\r' && ch != '\n' && ch != '\0') clean += ch;
    while (!clean.empty() && (clean.front() == ' ' || clean.front() == '\t')) clean.erase(0, 1);
    while (!clean.empty() && (clean.back() == ' ' || clean.back() == '\t')) clean.pop_back();
    if (clean.empty()) continue;
    req += std::string(field) + ": " + clean + "\r\n";
  }
  req += "\r\n";

  current = &c;
  std::string out = fuzz::driveConnection(req, handler, opts, "127.0.0.1:4000");
  current = nullptr;
  auto replies = fuzz::parseReplies(out);
  FUZZ_CHECK(replies.size() == 1);
  const auto& r = replies[0];
  if (!r.header("X-Fuzz-Method")) {
    // Beast refused the head (a value it does not take); not ours to judge.
    FUZZ_CHECK(r.status == 400);
    return 0;
  }
  const bool head = c.method == "HEAD";
  const int64_t claimed = c.claimed;
  auto cl = r.header("Content-Length");
  switch (r.status) {
    case 200: {
      FUZZ_CHECK(cl && *cl == std::to_string(claimed));
      FUZZ_CHECK(!r.header("Content-Range"));
      if (!head) {
        if (lie) FUZZ_CHECK(!r.complete && r.body == c.content);
        else FUZZ_CHECK(r.complete && r.body == c.content);
      }
      break;
    }
    case 206: {
      FUZZ_CHECK(claimed > 0);
      FUZZ_CHECK(cl);
      auto ctype = r.header("Content-Type");
      FUZZ_CHECK(ctype);
      auto cr = r.header("Content-Range");
      std::string full = c.content + std::string(static_cast<size_t>(claimed - n), '\0');
      if (ctype->rfind("multipart/byteranges; boundary=", 0) != 0) {
        FUZZ_CHECK(*ctype == "text/plain" && cr);
        Range one = contentRange(*cr, claimed);
        FUZZ_CHECK(*cl == std::to_string(one.last - one.first + 1));
        if (head) break;
        std::string want = full.substr(static_cast<size_t>(one.first), static_cast<size_t>(one.last - one.first + 1));
        if (r.complete) FUZZ_CHECK(!lie || one.last < n);
        if (r.complete) FUZZ_CHECK(r.body == want);
        else FUZZ_CHECK(lie && want.rfind(r.body, 0) == 0);
        break;
      }
      FUZZ_CHECK(!cr);
      std::string boundary = ctype->substr(std::strlen("multipart/byteranges; boundary="));
      FUZZ_CHECK(!boundary.empty());
      if (head || !r.complete) {
        FUZZ_CHECK(head || lie);
        break;
      }
      FUZZ_CHECK(std::to_string(r.body.size()) == *cl);
      std::string_view b = r.body;
      int parts = 0;
      std::string dash = "--" + boundary;
      for (;;) {
        FUZZ_CHECK(b.substr(0, dash.size()) == dash);
        b.remove_prefix(dash.size());
        if (b == "--\r\n") break;
        FUZZ_CHECK(b.substr(0, 2) == "\r\n");
        b.remove_prefix(2);
        size_t end = b.find("\r\n\r\n");
        FUZZ_CHECK(end != std::string_view::npos);
        std::string_view heads = b.substr(0, end + 2);
        b.remove_prefix(end + 4);
        FUZZ_CHECK(heads.substr(0, 15) == "Content-Range: ");
        size_t eol = heads.find("\r\n");
        Range one = contentRange(heads.substr(15, eol - 15), claimed);
        FUZZ_CHECK(heads.substr(eol + 2) == "Content-Type: text/plain\r\n");
        size_t len = static_cast<size_t>(one.last - one.first + 1);
        FUZZ_CHECK(b.size() >= len && b.substr(0, len) == full.substr(static_cast<size_t>(one.first), len));
        b.remove_prefix(len);
        FUZZ_CHECK(b.substr(0, 2) == "\r\n");
        b.remove_prefix(2);
        ++parts;
      }
      FUZZ_CHECK(parts >= 2);
      break;
    }
    case 304:
      FUZZ_CHECK(c.method != "POST" && r.body.empty());
      break;
    case 412:
      FUZZ_CHECK(cl && *cl == "0" && r.body.empty());
      break;
    case 416: {
      auto cr = r.header("Content-Range");
      FUZZ_CHECK(cr && *cr == "bytes */" + std::to_string(claimed));
      break;
    }
    default:
      FUZZ_CHECK(false);
  }
  return 0;
}
