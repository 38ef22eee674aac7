// UTF-8 repair and conversion, and strict Base64, on arbitrary bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "reference.h"
#include "talmora/util/base64.h"
#include "talmora/util/utf.h"

namespace {

using fuzzref::referenceRuns;
using fuzzref::wellFormed;
using fuzzref::whiteSpace;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  bool valid = wellFormed(in);
  CHECK(talmora::validUTF8(in) == valid);
  std::string clean = talmora::sanitizeUTF8(in);
  CHECK(wellFormed(clean));
  CHECK(talmora::sanitizeUTF8(clean) == clean);
  if (valid) CHECK(clean == in);
  // Every invalid byte is covered by at most one U+FFFD, so repair never
  // more than triples the length.
  CHECK(clean.size() <= 3 * in.size());

  std::u16string u16 = talmora::utf8ToUtf16(in);
  CHECK(talmora::utf16ToUtf8(u16) == clean);
  // Arbitrary code units, lone surrogates included.
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  std::string back = talmora::utf16ToUtf8(units);
  CHECK(wellFormed(back));
  CHECK(talmora::utf8ToUtf16(back).size() == units.size());

  // No control, bidirectional mark or invalid byte survives, and valid text
  // without them comes back unchanged.
  std::string shown = talmora::escapeControls(in);
  CHECK(wellFormed(shown));
  for (size_t i = 0; i < shown.size();) {
    char32_t c = talmora::nextCodePoint(shown, i);
    CHECK(c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F) && c != 0x061C && c != 0x200E && c != 0x200F &&
          !(c >= 0x202A && c <= 0x202E) && !(c >= 0x2066 && c <= 0x2069));
  }
  bool plain = valid;
  for (unsigned char b : in) plain = plain && b >= 0x20 && b != 0x7F && b != 0xC2 && b != 0xD8 && b != 0xE2;
  if (plain) CHECK(shown == in);

  std::string runs = talmora::replaceInvalidRuns(in, "_");
  CHECK(wellFormed(runs) && runs == referenceRuns(in, "_"));
  CHECK(talmora::replaceInvalidRuns(in, "\xEF\xBF\xBD") == referenceRuns(in, "\xEF\xBF\xBD"));

  // Walking by code points never stalls and gives back valid text as it was.
  std::u32string cps;
  for (size_t i = 0; i < size;) {
    size_t before = i;
    cps += talmora::nextCodePoint(in, i);
    CHECK(i > before && i <= size);
  }
  if (valid) CHECK(talmora::utf8ToUtf16(in).size() >= cps.size());
  if (size >= 3) {
    uint32_t cp = (data[0] | data[1] << 8 | data[2] << 16) % 0x110000;
    CHECK(talmora::isUnicodeSpace(cp) == whiteSpace(cp));
  }

  std::string_view trimmed = talmora::trimSpace(in);
  CHECK(trimmed.empty() || (trimmed.data() >= in.data() && trimmed.data() + trimmed.size() <= in.data() + size));
  CHECK(talmora::isBlank(in) == trimmed.empty());
  if (!trimmed.empty()) {
    size_t i = 0;
    CHECK(!whiteSpace(talmora::nextCodePoint(trimmed, i)) || !wellFormed(trimmed.substr(0, i)));
  }
  if (!trimmed.empty() && valid) {
    // The last code point starts at the last byte that is not a continuation.
    size_t start = trimmed.size() - 1;
    while (start > 0 && (static_cast<uint8_t>(trimmed[start]) & 0xC0) == 0x80) --start;
    size_t i = start;
    CHECK(!whiteSpace(talmora::nextCodePoint(trimmed, i)));
  }

  std::string enc = talmora::base64Encode(in);
  CHECK(enc.size() == (size + 2) / 3 * 4);
  auto dec = talmora::base64Decode(enc);
  CHECK(dec && *dec == in);
  // Strict: whatever decodes is the one canonical encoding of its bytes.
  if (auto d = talmora::base64Decode(in)) CHECK(talmora::base64Encode(*d) == in);
  return 0;
}
