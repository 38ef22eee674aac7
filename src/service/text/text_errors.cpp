#include "talmora/service/text/text_errors.h"

#include <string>

#include "talmora/service/messages.h"

namespace talmora {
namespace {

class textCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "talmora.text"; }
  // The English text of the code's message, so a logged code reads as the
  // page would show it.
  std::string message(int ev) const override {
    std::string_view key = msgKey(static_cast<textError>(ev));
    return key.empty() ? "unknown text error" : msgFor("en", key);
  }
};

}  // namespace

const std::error_category& textCategory() {
  static const textCategoryImpl category;
  return category;
}

std::error_code make_error_code(textError e) { return {static_cast<int>(e), textCategory()}; }

std::string_view msgKey(textError e) {
  switch (e) {
    case textError::no_hist: return "text_no_hist";
    case textError::conflict: return "text_conflict";
    case textError::too_big: return "text_too_big";
    case textError::rate: return "text_rate";
    case textError::empty: return "text_empty";
    case textError::save_failed: return "save_failed";
    case textError::bad_request: return "bad_request";
  }
  return "";
}

}  // namespace talmora
