#include "talmora/transfer/errors.h"

#include <string>

namespace talmora {
namespace {

class TransferCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "transfer"; }
  std::string message(int ev) const override { return std::string(errorText(static_cast<transfer_error>(ev))); }
};

}  // namespace

std::string_view errorText(transfer_error e) {
  switch (e) {
    case transfer_error::unexpected_eof: return "unexpected EOF";
    case transfer_error::short_write: return "short write";
  }
  return "transfer failed";
}

const std::error_category& transferCategory() {
  static const TransferCategory c;
  return c;
}

std::error_code make_error_code(transfer_error e) { return {static_cast<int>(e), transferCategory()}; }

Error makeError(transfer_error e) {
  Error r{std::string(errorText(e))};
  r.ec = e;
  return r;
}

}  // namespace talmora
