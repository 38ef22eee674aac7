#include "talmora/http/error.h"

#include <cerrno>
#include <string>

namespace talmora::http {

namespace {

const char* text(error e) {
  switch (e) {
    case error::timeout: return "i/o timeout";
    case error::aborted: return "read aborted";
    case error::closed: return "unexpected EOF";
    case error::broken: return "connection broken";
  }
  return "http error";
}

int errnoOf(error e) {
  switch (e) {
    case error::timeout: return ETIMEDOUT;
    case error::aborted: return ECANCELED;
    case error::closed: return EPIPE;
    case error::broken: return EIO;
  }
  return EIO;
}

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "talmora.http"; }
  std::string message(int ev) const override { return text(static_cast<error>(ev)); }
};

}  // namespace

const std::error_category& errorCategory() {
  static const Category c;
  return c;
}

std::error_code make_error_code(error e) { return {static_cast<int>(e), errorCategory()}; }

Error toError(error e) { return Error{text(e), "", errnoOf(e)}; }

}  // namespace talmora::http
