#include "talmora/service/recv/dest.h"

#include <locale.h>

#include <cerrno>
#include <cwctype>
#include <string>
#include <system_error>

#include "talmora/service/recv/errors.h"
#include "talmora/service/recv/unique_path.h"
#include "talmora/util/crypto.h"
#include "talmora/util/errors.h"
#include "talmora/util/paths.h"
#include "talmora/util/utf.h"

namespace talmora {

std::string fileKey(std::string_view keyPath, int64_t size, int64_t mtimeMs) {
  std::string msg(keyPath);
  msg.push_back('\0');
  msg += std::to_string(size);
  msg.push_back('\0');
  msg += std::to_string(mtimeMs);
  auto d = sha256(msg);
  return toHex(std::string_view(reinterpret_cast<const char*>(d.data()), 16));
}

std::string partialName(const std::string& key) { return key + ".part"; }

namespace {
// Case-insensitive comparison of whole names in any script (outbox names
// are user settings), by simple per-code-point folding.
std::u32string foldCase(std::string_view s) {
  static locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    char32_t c = nextCodePoint(s, i);
    if (loc) c = static_cast<char32_t>(::towlower_l(::towupper_l(static_cast<wint_t>(c), loc), loc));
    out.push_back(c);
  }
  return out;
}
}  // namespace

namespace {
// Room a numbered name needs beyond its folder: "/", one character of the
// stem and the longest " (n)" that uniquePath tries.
constexpr size_t kNumberedNameRoom = 1 + 4 + std::char_traits<char>::length(" (100000)");
static_assert(kUniquePathTries <= 100000);
constexpr size_t kPartialNameBytes = 32 + std::char_traits<char>::length(".part");

// Components are already within kMaxNameBytes (cleanComponent); what is left
// is the length of the whole paths.
bool fitsOnDisk(const std::string& base, const std::string& rel, const std::string& tmp) {
  size_t slash = rel.rfind('/');
  size_t folder = base.size() + (slash == std::string::npos ? 0 : 1 + slash);
  return base.size() + 1 + rel.size() <= kMaxPathBytes && folder + kNumberedNameRoom <= kMaxPathBytes &&
         (tmp.empty() || tmp.size() + 1 + kPartialNameBytes <= kMaxPathBytes);
}
}  // namespace

Result<std::string> Dest::rel(std::string_view path) const {
  auto r = cleanRel(path);
  if (!r) {
    const std::error_code& ec = r.error().ec;
    if (ec == utilError::empty_name) return makeError(recvError::empty_name);
    if (ec == utilError::too_deep) return makeError(recvError::too_deep);
    return makeError(recvError::bad_path);
  }
  std::string out = std::move(r.value());
  if (!outbox && !outboxName.empty()) {
    size_t slash = out.find('/');
    std::string_view first = std::string_view(out).substr(0, slash);
    bool same = equalFoldASCII(first, outboxName) || foldCase(first) == foldCase(outboxName);
    if (same) out.insert(out.begin(), '_');
  }
  if (!fitsOnDisk(base, out, tmp)) {
    Error e = makeError(recvError::path_too_long);
    e.code = ENAMETOOLONG;
    return e;
  }
  return out;
}

}  // namespace talmora
