#pragma once
// UTF-8 validation and repair, UTF-16 conversion. Pure functions.
#include <string>
#include <string_view>

namespace talmora {

bool validUTF8(std::string_view s);
// Each maximal invalid subsequence becomes U+FFFD (as WHATWG decoders do).
std::string sanitizeUTF8(std::string_view s);
// UTF-16 code units from UTF-8 (invalid input repaired first), and back
// (unpaired surrogates become U+FFFD).
std::u16string utf8ToUtf16(std::string_view s);
std::string utf16ToUtf8(std::u16string_view s);

}  // namespace talmora
