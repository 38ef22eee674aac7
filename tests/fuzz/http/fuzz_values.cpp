// The small parsers of request values: percent-decoding, HTTP dates and the
// split of a request target into path and query.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "connection.h"
#include "drive_connection.h"
#include "talmora/http/request.h"
#include "talmora/http/serve_content.h"

using namespace talmora;

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Written apart from the layer's decoder.
std::optional<std::string> referenceDecode(std::string_view s, bool plus) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (s.size() - i < 3 || hex(s[i + 1]) < 0 || hex(s[i + 2]) < 0) return std::nullopt;
      out += static_cast<char>(hex(s[i + 1]) << 4 | hex(s[i + 2]));
      i += 2;
    } else {
      out += plus && s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

// Seconds of 0000-01-01 and of 9999-12-31 23:59:59, the range four-digit
// years can name.
constexpr int64_t kFirst = -62167219200;
constexpr int64_t kLast = 253402300799;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  for (bool plus : {false, true}) {
    auto got = http::percentDecode(in, plus);
    auto want = referenceDecode(in, plus);
    FUZZ_CHECK(got.has_value() == want.has_value());
    if (got) FUZZ_CHECK(*got == *want);
  }

  if (auto t = http::parseHttpDate(in)) {
    // Leap seconds (":60") are read as the next second.
    FUZZ_CHECK(*t >= kFirst && *t <= kLast + 1);
    if (*t <= kLast) FUZZ_CHECK(http::parseHttpDate(http::httpDate(*t)) == t);
  }
  if (size >= 8) {
    int64_t v;
    std::memcpy(&v, data, 8);
    int64_t t = kFirst + static_cast<int64_t>(static_cast<uint64_t>(v) % static_cast<uint64_t>(kLast - kFirst + 1));
    std::string d = http::httpDate(t);
    FUZZ_CHECK(d.size() == 29);
    FUZZ_CHECK(http::parseHttpDate(d) == t);
  }

  std::string path, query;
  if (http::splitTarget(in, path, query) && !in.empty() && in.front() == '/') {
    auto q = in.find('?');
    FUZZ_CHECK(path == *referenceDecode(in.substr(0, q), false));
    FUZZ_CHECK(query == (q == std::string_view::npos ? std::string() : std::string(in.substr(q + 1))));
  }
  return 0;
}
