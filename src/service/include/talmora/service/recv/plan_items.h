#pragma once
// The upload plan's request and answer records: parsing a client's list of
// files and writing one answer per file. Pure functions; thread-safe.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "talmora/util/json.h"
#include "talmora/util/result.h"

namespace talmora {

inline constexpr size_t kMaxPlanItems = 10000;
inline constexpr size_t kMaxPlanBody = 32 << 20;

struct planItem {
  std::string p;
  int64_t s = 0;
  int64_t m = 0;
};

struct PlanResult {  // one file's answer to a plan ("planResult")
  int64_t o = 0;
  bool skip = false;
  std::string err;
  std::string code;
};

// {"o", "skip"?, "err"?, "code"?}.
ordered_json toJSON(const PlanResult& r);

// A JSON array of {"p","s","m"}; null elements and missing fields are zero
// values, unknown fields are ignored. recvError::bad_request for anything
// else, list_too_big past kMaxPlanItems elements.
Result<std::vector<planItem>> parsePlanItems(std::string_view body);

}  // namespace talmora
