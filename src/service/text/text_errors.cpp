#include "talmora/service/text/text_errors.h"

#include <string>

#include "talmora/service/messages.h"

namespace talmora {
namespace {

class TextCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "talmora.text"; }
  // The English text of the code's message, so a logged code reads as the
  // page would show it.
  std::string message(int ev) const override {
    std::string_view key = msgKey(static_cast<TextError>(ev));
    return key.empty() ? "unknown text error" : msgFor("en", key);
  }
};

}  // namespace

const std::error_category& textCategory() {
  static const TextCategoryImpl category;
  return category;
}

std::error_code make_error_code(TextError e) { return {static_cast<int>(e), textCategory()}; }

std::string_view msgKey(TextError e) {
  switch (e) {
    case TextError::no_hist: return "text_no_hist";
    case TextError::conflict: return "text_conflict";
    case TextError::too_big: return "text_too_big";
    case TextError::rate: return "text_rate";
    case TextError::empty: return "text_empty";
    case TextError::save_failed: return "save_failed";
    case TextError::bad_request: return "bad_request";
  }
  return "";
}

}  // namespace talmora
