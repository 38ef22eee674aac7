#include "talmora/util/errors.h"

#include <string>

namespace talmora {
namespace {

class UtilCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "talmora.util"; }
  std::string message(int ev) const override { return std::string(msgKey(static_cast<utilError>(ev))); }
};

}  // namespace

std::string_view msgKey(utilError e) {
  switch (e) {
    case utilError::bad_path: return "bad_path";
    case utilError::empty_name: return "empty_name";
    case utilError::too_deep: return "too_deep";
  }
  return "unknown_error";
}

const std::error_category& utilCategory() {
  static const UtilCategory c;
  return c;
}

std::error_code make_error_code(utilError e) { return {static_cast<int>(e), utilCategory()}; }

Error makeError(utilError e) {
  std::string key(msgKey(e));
  Error r{key, key, 0};
  r.ec = e;
  return r;
}

}  // namespace talmora
