#pragma once
// UTF-8 validation and repair, UTF-16 conversion. Pure functions.
#include <string>
#include <string_view>

namespace talmora {

bool validUTF8(std::string_view s);
// Each maximal invalid subsequence becomes U+FFFD (as WHATWG decoders do).
std::string sanitizeUTF8(std::string_view s);
// Each run of bytes that are not valid UTF-8 becomes one copy of `with`.
std::string replaceInvalidRuns(std::string_view s, std::string_view with);
// UTF-16 code units from UTF-8 (invalid input repaired first), and back
// (unpaired surrogates become U+FFFD).
std::u16string utf8ToUtf16(std::string_view s);
std::string utf16ToUtf8(std::u16string_view s);

// The code point at s[i], advancing i past it; an invalid sequence yields
// U+FFFD and advances by one byte.
char32_t nextCodePoint(std::string_view s, size_t& i);
// Appends the UTF-8 form of cp (a scalar value, at most U+10FFFF).
void appendUTF8(std::string& out, char32_t cp);
// White space as Unicode defines it (the White_Space property).
bool isUnicodeSpace(char32_t c);
// s without leading and trailing Unicode white space; invalid bytes are not
// white space.
std::string_view trimSpace(std::string_view s);
// True when s holds nothing but Unicode white space.
bool isBlank(std::string_view s);
// s without the leading and trailing bytes that are in `chars`; for text
// whose grammar names its white space (HTTP's is " \t").
inline constexpr std::string_view kASCIISpace = " \t\n\v\f\r";
std::string_view trimASCII(std::string_view s, std::string_view chars = kASCIISpace);
// s as a console line may show it, for text from outside: each C0 control
// (U+0000-U+001F) and DEL, and each byte that is not valid UTF-8, written as
// the visible text "\x1B"; each C1 control (U+0080-U+009F) and bidirectional
// control (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) as "\u202E".
// So a name can neither drive the terminal nor reorder the line it is shown
// in. Everything else, the backslash included, stays as it is.
std::string escapeControls(std::string_view s);
// Equal when ASCII letters are compared without case; other bytes as they are.
bool equalFoldASCII(std::string_view a, std::string_view b);

}  // namespace talmora
