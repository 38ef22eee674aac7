// cleanComponent and cleanRel on arbitrary bytes: besides memory faults, the
// results must keep every promise a caller relies on to join them below a
// base folder safely.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reference.h"
#include "talmora/util/errors.h"
#include "talmora/util/paths.h"

namespace {

using fuzzref::decode;
using fuzzref::whiteSpace;

bool reservedDevice(const std::vector<uint32_t>& cps) {
  size_t end = 0;
  while (end < cps.size() && cps[end] != '.') ++end;
  size_t b = 0;
  while (b < end && whiteSpace(cps[b])) ++b;
  while (end > b && whiteSpace(cps[end - 1])) --end;
  std::string up;
  for (size_t i = b; i < end; ++i) {
    uint32_t c = cps[i];
    if (c >= 0x80) return false;
    up += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  static const char* kNames[] = {"CON", "PRN", "AUX", "NUL"};
  for (auto n : kNames)
    if (up == n) return true;
  return up.size() == 4 && (up.compare(0, 3, "COM") == 0 || up.compare(0, 3, "LPT") == 0) && up[3] >= '1' &&
         up[3] <= '9';
}

// Everything a cleaned component promises.
void checkComponent(std::string_view c) {
  CHECK(!c.empty());
  auto cps = decode(c);
  CHECK(cps.has_value());
  CHECK(cps->size() <= 200);
  CHECK(c.size() <= talmora::kMaxNameBytes);
  for (uint32_t ch : *cps) {
    CHECK(ch >= 0x20 && ch != 0x7F);
    CHECK(std::string_view("<>:\"/\\|?*").find(static_cast<char>(ch)) == std::string_view::npos || ch >= 0x80);
  }
  CHECK(c.back() != ' ' && c.back() != '.');
  CHECK(c != "." && c != "..");
  CHECK(!reservedDevice(*cps));
  CHECK(talmora::isReservedName("CON"));
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The parts cleanRel should see: runs of invalid bytes become "_",
// backslashes become slashes, empty and "." parts go.
std::vector<std::string> expectedParts(std::string_view in) {
  std::string p = fuzzref::referenceRuns(in, "_");
  for (char& c : p)
    if (c == '\\') c = '/';
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = p.find('/', start);
    std::string part = p.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  std::string c = talmora::cleanComponent(in);
  checkComponent(c);
  CHECK(talmora::cleanComponent(c) == c);

  auto parts = expectedParts(in);
  bool dotdot = false;
  for (const auto& p : parts) dotdot |= p == "..";
  auto r = talmora::cleanRel(in);
  if (dotdot) {
    CHECK(!r && r.error().ec == talmora::utilError::bad_path);
    return 0;
  }
  if (parts.empty()) {
    CHECK(!r && r.error().ec == talmora::utilError::empty_name);
    return 0;
  }
  if (parts.size() > 64) {
    CHECK(!r && r.error().ec == talmora::utilError::too_deep);
    return 0;
  }
  CHECK(r.ok());
  const std::string& out = *r;
  CHECK(!out.empty() && out.front() != '/' && out.back() != '/');
  CHECK(out.find('\\') == std::string::npos);
  std::string want;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string part = talmora::cleanComponent(parts[i]);
    if (i == 0 && equalFold(part, ".talmora-transfer-temp")) part = "_" + part;
    checkComponent(part);
    if (i) want += '/';
    want += part;
  }
  CHECK(out == want);
  auto again = talmora::cleanRel(out);
  CHECK(again.ok() && *again == out);
  return 0;
}
