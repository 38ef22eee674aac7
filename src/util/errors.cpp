#include "talmora/util/errors.h"

#include <string>

namespace talmora {
namespace {

class UtilCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "util"; }
  std::string message(int ev) const override { return std::string(errorKey(static_cast<util_error>(ev))); }
};

}  // namespace

std::string_view errorKey(util_error e) {
  switch (e) {
    case util_error::bad_path: return "bad_path";
    case util_error::empty_name: return "empty_name";
    case util_error::too_deep: return "too_deep";
  }
  return "unknown_error";
}

const std::error_category& utilCategory() {
  static const UtilCategory c;
  return c;
}

std::error_code make_error_code(util_error e) { return {static_cast<int>(e), utilCategory()}; }

Error makeError(util_error e) {
  std::string key(errorKey(e));
  Error r{key, key, 0};
  r.ec = e;
  return r;
}

}  // namespace talmora
