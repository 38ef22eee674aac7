#include "talmora/transfer/errors.h"

#include <string>

namespace talmora {
namespace {

class TransferCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "talmora.transfer"; }
  std::string message(int ev) const override { return std::string(errorText(static_cast<transferError>(ev))); }
};

}  // namespace

std::string_view errorText(transferError e) {
  switch (e) {
    case transferError::unexpected_eof: return "unexpected EOF";
    case transferError::short_write: return "short write";
  }
  return "transfer failed";
}

const std::error_category& transferCategory() {
  static const TransferCategory c;
  return c;
}

std::error_code make_error_code(transferError e) { return {static_cast<int>(e), transferCategory()}; }

Error makeError(transferError e) {
  Error r{std::string(errorText(e))};
  r.ec = e;
  return r;
}

}  // namespace talmora
