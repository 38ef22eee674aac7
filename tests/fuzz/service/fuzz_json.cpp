// The program's JSON reader and writer: whatever parses encodes to compact
// text that parses back to the same value and carries no raw "<", ">" or
// "&"; strings of arbitrary bytes encode to valid UTF-8 JSON.
#include <cstdint>
#include <string>
#include <string_view>

#include "drive_connection.h"
#include "talmora/util/json.h"
#include "talmora/util/utf.h"

using namespace talmora;

namespace {

template <typename J>
void checkEncoding(const J& v) {
  std::string enc = encodeJSON(v);
  FUZZ_CHECK(!enc.empty() && enc.back() == '\n');
  FUZZ_CHECK(enc.find('\n') == enc.size() - 1);
  FUZZ_CHECK(enc.find_first_of("<>&") == std::string::npos);
  FUZZ_CHECK(validUTF8(enc));
  auto back = J::parse(enc, nullptr, false);
  FUZZ_CHECK(!back.is_discarded());
  FUZZ_CHECK(back == v);
  FUZZ_CHECK(encodeJSON(back) == enc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto v = parseJSON(in);
  auto o = parseOrderedJSON(in);
  FUZZ_CHECK(v.has_value() == o.has_value());
  if (v) {
    checkEncoding(*v);
    checkEncoding(*o);
  }
  // Raw bytes as a string value and as an object key.
  json s = std::string(in);
  std::string enc = encodeJSON(s);
  FUZZ_CHECK(enc.find_first_of("<>&") == std::string::npos && validUTF8(enc));
  auto back = parseJSON(enc);
  FUZZ_CHECK(back && back->is_string());
  if (validUTF8(in)) FUZZ_CHECK(back->get<std::string>() == in);
  ordered_json k = ordered_json::object();
  k[std::string(in)] = 1;
  std::string enck = encodeJSON(k);
  FUZZ_CHECK(enck.find_first_of("<>&") == std::string::npos && validUTF8(enck));
  FUZZ_CHECK(parseOrderedJSON(enck).has_value());
  return 0;
}
