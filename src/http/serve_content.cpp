#include "talmora/http/serve_content.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "file_at.h"
#include "talmora/http/headers.h"
#include "talmora/util/crypto.h"

namespace talmora::http {

namespace {

constexpr int64_t kPiece = 1 << 20;
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A small cursor over the date text.
struct Cursor {
  std::string_view s;
  bool lit(std::string_view t) {
    if (s.substr(0, t.size()) != t) return false;
    s.remove_prefix(t.size());
    return true;
  }
  bool digits(size_t n, int& out) {
    if (s.size() < n) return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    s.remove_prefix(n);
    out = v;
    return true;
  }
  bool month(int& out) {
    for (int i = 0; i < 12; ++i) {
      if (lit(kMonths[i])) {
        out = i + 1;
        return true;
      }
    }
    return false;
  }
  bool time(int& h, int& m, int& sec) { return digits(2, h) && lit(":") && digits(2, m) && lit(":") && digits(2, sec); }
};

bool anyOf(Cursor& c, const char* const* names, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (c.lit(names[i])) return true;
  }
  return false;
}

std::optional<int64_t> toUnix(int y, int mon, int d, int h, int m, int s) {
  static const int kDim[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mon < 1 || mon > 12 || d < 1 || d > kDim[mon - 1] || h > 23 || m > 59 || s > 60) return std::nullopt;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mon == 2 && d == 29 && !leap) return std::nullopt;
  return daysFromCivil(y, static_cast<unsigned>(mon), static_cast<unsigned>(d)) * 86400 + h * 3600 + m * 60 + s;
}

struct ByteRange {
  int64_t start, length;
};

enum class RangeErr { none, invalid, noOverlap, tooMany };

// More ranges than this in one header are not worth a multipart answer;
// the whole file is sent instead.
constexpr size_t kMaxRanges = 100;

// Decimal digits; a value past int64 saturates, which as a last position
// means the file's end and as a first position one no file reaches.
bool parseDec(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const int d = c - '0';
    v = v > (INT64_MAX - d) / 10 ? INT64_MAX : v * 10 + d;
  }
  out = v;
  return true;
}

RangeErr parseRanges(std::string_view h, int64_t size, std::vector<ByteRange>& out) {
  if (h.empty()) return RangeErr::none;
  if (h.substr(0, 6) != "bytes=") return RangeErr::invalid;
  h.remove_prefix(6);
  bool noOverlap = false;
  size_t specs = 0;
  while (true) {
    auto comma = h.find(',');
    std::string_view ra = trimOWS(h.substr(0, comma));
    if (!ra.empty()) {
      if (++specs > kMaxRanges) return RangeErr::tooMany;
      auto dash = ra.find('-');
      if (dash == std::string_view::npos) return RangeErr::invalid;
      std::string_view a = trimOWS(ra.substr(0, dash)), b = trimOWS(ra.substr(dash + 1));
      ByteRange r{};
      if (a.empty()) {
        int64_t n;
        if (!parseDec(b, n)) return RangeErr::invalid;
        if (n > size) n = size;
        if (n == 0) {
          // An empty suffix (or any suffix of an empty file) selects nothing.
          noOverlap = true;
        } else {
          r.start = size - n;
          r.length = n;
          out.push_back(r);
        }
      } else {
        int64_t first;
        if (!parseDec(a, first)) return RangeErr::invalid;
        int64_t last = INT64_MAX;
        if (!b.empty() && (!parseDec(b, last) || last < first)) return RangeErr::invalid;
        if (first >= size) {
          noOverlap = true;
        } else {
          r.start = first;
          r.length = std::min(last, size - 1) - first + 1;
          out.push_back(r);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    h.remove_prefix(comma + 1);
  }
  if (noOverlap && out.empty()) return RangeErr::noOverlap;
  return RangeErr::none;
}

// Folds ranges that overlap or touch into one; the others keep the order
// in which the client asked for them.
void coalesce(std::vector<ByteRange>& ranges) {
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < ranges.size() && !merged; ++i) {
      for (size_t j = i + 1; j < ranges.size(); ++j) {
        ByteRange& a = ranges[i];
        const ByteRange& b = ranges[j];
        if (b.start > a.start + a.length || a.start > b.start + b.length) continue;
        const int64_t end = std::max(a.start + a.length, b.start + b.length);
        a.start = std::min(a.start, b.start);
        a.length = end - a.start;
        ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(j));
        merged = true;
        break;
      }
    }
  }
}

bool hasStar(std::string_view v) {
  while (!v.empty()) {
    auto comma = v.find(',');
    if (trimOWS(v.substr(0, comma)) == "*") return true;
    if (comma == std::string_view::npos) break;
    v.remove_prefix(comma + 1);
  }
  return false;
}

std::string contentRange(int64_t start, int64_t length, int64_t size) {
  return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
}

void plainError(Response& res, int status, std::string_view text) {
  res.headers().erase("Content-Length");
  res.headers().set("X-Content-Type-Options", "nosniff");
  res.send(status, "text/plain; charset=utf-8", std::string(text) + "\n");
}

// Copies one range of the source into the body; false when it ended short.
bool copyRange(Response& res, ContentSource& src, int64_t off, int64_t len, const ServeHooks& hooks) {
  int fd = src.fd();
  if (fd >= 0) {
    while (len > 0) {
      int64_t piece = std::min(len, kPiece);
      int64_t n = res.writeFile(fd, off, piece);
      if (n > 0 && hooks.onWrite) hooks.onWrite(n);
      if (n < piece) return false;
      off += n;
      len -= n;
    }
    return true;
  }
  std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(len, 256 * 1024)));
  while (len > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(len, static_cast<int64_t>(buf.size())));
    auto r = src.readAt(off, buf.data(), want);
    if (!r || *r == 0) return false;
    if (!res.write(std::string_view(buf.data(), *r))) return false;
    if (hooks.onWrite) hooks.onWrite(static_cast<int64_t>(*r));
    off += static_cast<int64_t>(*r);
    len -= static_cast<int64_t>(*r);
  }
  return true;
}

bool writeCounted(Response& res, std::string_view bytes, const ServeHooks& hooks) {
  if (!res.write(bytes)) return false;
  if (hooks.onWrite) hooks.onWrite(static_cast<int64_t>(bytes.size()));
  return true;
}

}  // namespace

Result<size_t> FileSource::readAt(int64_t offset, char* buf, size_t n) { return readFileAt(fd_, offset, buf, n); }

std::string httpDate(int64_t unixSeconds) {
  int64_t days = floorDiv(unixSeconds, 86400);
  int64_t secs = unixSeconds - days * 86400;
  // Civil date from days since the epoch.
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = static_cast<int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
  int wd = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  char out[40];
  std::snprintf(out, sizeof out, "%s, %02u %s %04lld %02d:%02d:%02d GMT", kDays[wd], d, kMonths[m - 1],
                static_cast<long long>(y), static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60));
  return out;
}

std::optional<int64_t> parseHttpDate(std::string_view s) {
  int d, mon, y, h, m, sec;
  {
    // IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
    Cursor c{s};
    if (anyOf(c, kDays, 7) && c.lit(", ") && c.digits(2, d) && c.lit(" ") && c.month(mon) && c.lit(" ") &&
        c.digits(4, y) && c.lit(" ") && c.time(h, m, sec) && c.lit(" GMT") && c.s.empty()) {
      return toUnix(y, mon, d, h, m, sec);
    }
  }
  {
    // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
    Cursor c{s};
    if (anyOf(c, kLongDays, 7) && c.lit(", ") && c.digits(2, d) && c.lit("-") && c.month(mon) && c.lit("-") &&
        c.digits(2, y) && c.lit(" ") && c.time(h, m, sec) && c.lit(" GMT") && c.s.empty()) {
      y += y < 69 ? 2000 : 1900;
      return toUnix(y, mon, d, h, m, sec);
    }
  }
  {
    // asctime: Sun Nov  6 08:49:37 1994
    Cursor c{s};
    if (anyOf(c, kDays, 7) && c.lit(" ") && c.month(mon) && c.lit(" ")) {
      bool day = c.lit(" ") ? c.digits(1, d) : c.digits(2, d);
      if (day && c.lit(" ") && c.time(h, m, sec) && c.lit(" ") && c.digits(4, y) && c.s.empty()) {
        return toUnix(y, mon, d, h, m, sec);
      }
    }
  }
  return std::nullopt;
}

namespace {

// What a request asks of one source, and the answer's plan as it forms.
struct Serving {
  Request& req;
  Response& res;
  ContentSource& src;
  const ServeHooks& hooks;
  int64_t size;
  bool hasTime;
  int64_t modSec;  // Last-Modified in Unix seconds
  bool getOrHead;

  void status(int code) const {
    if (hooks.onStatus) hooks.onStatus(code);
  }
  void emptyAnswer(int code) const {
    status(code);
    res.headers().set("Content-Length", "0");
    res.writeHeader(code);
  }
};

// The body of the answer: the ranges to send (none: the whole source), and
// for several the multipart framing around each.
struct BodyPlan {
  int code = 200;
  int64_t sendSize = 0;
  std::vector<ByteRange> ranges;
  std::vector<std::string> partHeads;
  std::string closing;
};

// Answers 412 or 304 when the preconditions say so; true when it did.
bool answeredByPreconditions(const Serving& sv) {
  // Nothing here carries an entity tag, so a listed tag never matches and
  // only "*" does.
  bool failed = false;
  if (auto im = sv.req.header("If-Match"); !im.empty()) {
    failed = !hasStar(im);
  } else if (auto ius = parseHttpDate(sv.req.header("If-Unmodified-Since")); ius && sv.hasTime) {
    failed = sv.modSec > *ius;
  }
  if (failed) {
    sv.emptyAnswer(412);
    return true;
  }
  bool notModified = false;
  if (auto inm = sv.req.header("If-None-Match"); !inm.empty()) {
    if (hasStar(inm)) {
      if (!sv.getOrHead) {
        sv.emptyAnswer(412);
        return true;
      }
      notModified = true;
    }
  } else if (sv.getOrHead && sv.hasTime) {
    auto ims = parseHttpDate(sv.req.header("If-Modified-Since"));
    notModified = ims && sv.modSec <= *ims;
  }
  if (!notModified) return false;
  sv.res.headers().erase("Content-Type");
  sv.res.headers().erase("Content-Length");
  sv.res.headers().erase("Content-Encoding");
  sv.status(304);
  sv.res.writeHeader(304);
  return true;
}

// The ranges to serve, in the order to send them (empty: the whole
// source); answers 416 itself and returns nullopt then.
std::optional<std::vector<ByteRange>> chooseRanges(const Serving& sv) {
  std::string_view rangeHeader = sv.req.header("Range");
  if (!rangeHeader.empty() && sv.getOrHead) {
    auto ir = sv.req.header("If-Range");
    if (!ir.empty()) {
      bool match = false;
      if (ir.front() != '"' && ir.substr(0, 2) != "W/") {
        auto t = parseHttpDate(ir);
        match = t && sv.hasTime && *t == sv.modSec;
      }
      if (!match) rangeHeader = {};
    }
  }
  std::vector<ByteRange> ranges;
  RangeErr err = parseRanges(rangeHeader, sv.size, ranges);
  if (err == RangeErr::tooMany) {
    ranges.clear();
  } else if (err != RangeErr::none) {
    if (err == RangeErr::noOverlap && sv.size == 0) {
      // Some clients send a range with every request; an empty file is
      // simply empty.
      ranges.clear();
    } else {
      sv.res.headers().set("Content-Range", "bytes */" + std::to_string(sv.size));
      sv.status(416);
      plainError(sv.res, 416, err == RangeErr::noOverlap ? "invalid range: failed to overlap" : "invalid range");
      return std::nullopt;
    }
  }
  // Ranges that together ask for more than the file are an amplification,
  // not a download: the file is sent once.
  int64_t total = 0;
  for (const auto& r : ranges) total = std::min(total + r.length, sv.size + 1);
  if (total > sv.size) ranges.clear();
  coalesce(ranges);
  return ranges;
}

// Status, length and framing for the chosen ranges; sets the headers that
// depend on them.
BodyPlan planBody(const Serving& sv, std::vector<ByteRange> ranges) {
  BodyPlan plan;
  plan.sendSize = sv.size;
  if (ranges.size() == 1) {
    plan.code = 206;
    plan.sendSize = ranges[0].length;
    sv.res.headers().set("Content-Range", contentRange(ranges[0].start, ranges[0].length, sv.size));
  } else if (ranges.size() > 1) {
    const std::string boundary = randomHex(30);
    const std::string ctype(sv.res.headers().get("Content-Type"));
    int64_t sendSize = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
      std::string ph = i == 0 ? "--" : "\r\n--";
      ph += boundary + "\r\nContent-Range: " + contentRange(ranges[i].start, ranges[i].length, sv.size) + "\r\n";
      if (!ctype.empty()) ph += "Content-Type: " + ctype + "\r\n";
      ph += "\r\n";
      sendSize += static_cast<int64_t>(ph.size()) + ranges[i].length;
      plan.partHeads.push_back(std::move(ph));
    }
    plan.closing = "\r\n--" + boundary + "--\r\n";
    sendSize += static_cast<int64_t>(plan.closing.size());
    if (sendSize > sv.size) {
      // Parts whose framing outweighs them: the plain file is smaller.
      plan.partHeads.clear();
      plan.closing.clear();
      return plan;
    }
    plan.code = 206;
    plan.sendSize = sendSize;
    sv.res.headers().set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  plan.ranges = std::move(ranges);
  return plan;
}

void sendBody(const Serving& sv, const BodyPlan& plan) {
  // A short copy leaves the body short of its Content-Length, and the
  // layer then closes the connection.
  if (plan.ranges.size() <= 1) {
    int64_t start = plan.ranges.empty() ? 0 : plan.ranges[0].start;
    copyRange(sv.res, sv.src, start, plan.sendSize, sv.hooks);
    return;
  }
  for (size_t i = 0; i < plan.ranges.size(); ++i) {
    if (!writeCounted(sv.res, plan.partHeads[i], sv.hooks)) return;
    if (!copyRange(sv.res, sv.src, plan.ranges[i].start, plan.ranges[i].length, sv.hooks)) return;
  }
  writeCounted(sv.res, plan.closing, sv.hooks);
}

}  // namespace

void serveContent(Request& req, Response& res, int64_t modTimeMs, ContentSource& src, const ServeHooks& hooks) {
  const Serving sv{req,
                   res,
                   src,
                   hooks,
                   src.size(),
                   modTimeMs != 0,
                   floorDiv(modTimeMs, 1000),
                   req.method() == "GET" || req.method() == "HEAD"};
  if (sv.hasTime) res.headers().set("Last-Modified", httpDate(sv.modSec));
  if (answeredByPreconditions(sv)) return;
  auto ranges = chooseRanges(sv);
  if (!ranges) return;
  const BodyPlan plan = planBody(sv, std::move(*ranges));
  res.headers().set("Accept-Ranges", "bytes");
  res.headers().set("Content-Length", std::to_string(plan.sendSize));
  sv.status(plan.code);
  res.writeHeader(plan.code);
  if (req.method() == "HEAD") return;
  sendBody(sv, plan);
}

}  // namespace talmora::http
