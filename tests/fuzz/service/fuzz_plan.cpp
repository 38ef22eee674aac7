// The upload plan body: a JSON array of {"p","s","m"} read by parsePlanItems,
// then each path through the save folder's and the outbox's cleaning as the
// plan handler does it.
#include <cstdint>
#include <string>
#include <string_view>

#include "drive_connection.h"
#include "talmora/service/recv/dest.h"
#include "talmora/service/recv/errors.h"
#include "talmora/service/recv/plan_items.h"
#include "talmora/util/decimal.h"
#include "talmora/util/json.h"

using namespace talmora;

namespace {

bool foldedEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Optional sign, then decimal digits, within int64.
std::optional<int64_t> referenceDecimal(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  __int128 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > static_cast<__int128>(INT64_MAX) + 1) return std::nullopt;
  }
  if (neg) v = -v;
  if (v > INT64_MAX || v < INT64_MIN) return std::nullopt;
  return static_cast<int64_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(parseDecimal64(in) == referenceDecimal(in));

  auto items = parsePlanItems(in);
  auto doc = parseOrderedJSON(in);
  if (!items) {
    const std::error_code& ec = items.error().ec;
    FUZZ_CHECK(ec == recvError::bad_request || ec == recvError::list_too_big);
    if (ec == recvError::list_too_big) FUZZ_CHECK(doc && doc->is_array() && doc->size() > kMaxPlanItems);
    return 0;
  }
  FUZZ_CHECK(doc && doc->is_array() && doc->size() == items->size());
  const Dest save{"/save", false, "To Mac", "/save/.talmora-transfer-temp"};
  const Dest out{"/save/To Mac", true, "To Mac", "/save/.talmora-transfer-temp"};
  for (size_t i = 0; i < items->size(); ++i) {
    const planItem& it = (*items)[i];
    const auto& el = (*doc)[i];
    if (el.is_object() && el.contains("p") && el["p"].is_string()) FUZZ_CHECK(it.p == el["p"].get<std::string>());
    for (const Dest* d : {&save, &out}) {
      auto rel = d->rel(it.p);
      if (!rel) {
        const std::error_code& ec = rel.error().ec;
        FUZZ_CHECK(ec == recvError::bad_path || ec == recvError::empty_name || ec == recvError::too_deep ||
                   ec == recvError::path_too_long);
        // Only a path Linux could not take is too long: the cleaned one,
        // without the check, would not fit below the base.
        if (ec == recvError::path_too_long) {
          auto plain = Dest{d->base, d->outbox, d->outboxName}.rel(it.p);
          FUZZ_CHECK(!plain || d->base.size() + 1 + plain->size() + 14 > 4095);
        }
        continue;
      }
      // Whatever is accepted can be created, numbered name included.
      FUZZ_CHECK(d->base.size() + 1 + rel->size() <= 4095);
      std::string_view first = std::string_view(*rel).substr(0, rel->find('/'));
      FUZZ_CHECK(!foldedEquals(first, ".talmora-transfer-temp"));
      if (!d->outbox) FUZZ_CHECK(!foldedEquals(first, "to mac"));
      std::string key = fileKey(d->keyPath(*rel), it.s, it.m);
      FUZZ_CHECK(key.size() == 32 && key.find_first_not_of("0123456789abcdef") == std::string::npos);
    }
    FUZZ_CHECK(fileKey(save.keyPath("a"), it.s, it.m) != fileKey(out.keyPath("a"), it.s, it.m));
  }
  return 0;
}
