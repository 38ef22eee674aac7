#include "talmora/companion/errors.h"

namespace talmora::companion {
namespace {

class CompanionCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "companion"; }
  std::string message(int ev) const override { return std::string(errorText(static_cast<error>(ev))); }
};

}  // namespace

std::string_view errorText(error e) {
  switch (e) {
    case error::no_runtime_dir: return "XDG_RUNTIME_DIR is not set";
    case error::unsafe_runtime_dir: return "XDG_RUNTIME_DIR is not a private folder of this user";
    case error::already_running: return "another companion is already running for this user";
    case error::no_companion: return "no companion is running";
    case error::wrong_peer: return "the other end of the socket is another user";
    case error::bad_answer: return "the companion gave no answer";
  }
  return "unknown companion error";
}

const std::error_category& companionCategory() {
  static const CompanionCategory c;
  return c;
}

std::error_code make_error_code(error e) { return {static_cast<int>(e), companionCategory()}; }

Error makeError(error e, std::string text) {
  Error r{std::move(text)};
  r.ec = e;
  return r;
}

}  // namespace talmora::companion
