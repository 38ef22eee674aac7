#include "talmora/service/recv/errors.h"

namespace talmora {
namespace {

class RecvCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "recv"; }
  std::string message(int ev) const override { return std::string(errorKey(static_cast<recv_error>(ev))); }
};

}  // namespace

std::string_view errorKey(recv_error e) {
  switch (e) {
    case recv_error::bad_path: return "bad_path";
    case recv_error::empty_name: return "empty_name";
    case recv_error::too_deep: return "too_deep";
    case recv_error::path_too_long: return "path_too_long";
    case recv_error::bad_request: return "bad_request";
    case recv_error::list_too_big: return "list_too_big";
    case recv_error::bad_size: return "bad_size";
    case recv_error::bad_params: return "bad_params";
    case recv_error::need_length: return "need_length";
    case recv_error::chunk_too_big: return "chunk_too_big";
    case recv_error::too_much_data: return "too_much_data";
    case recv_error::create_failed: return "create_failed";
    case recv_error::disk_error: return "disk_error";
    case recv_error::write_failed: return "write_failed";
    case recv_error::save_failed: return "save_failed";
  }
  return "unknown_error";
}

const std::error_category& recvCategory() {
  static const RecvCategory c;
  return c;
}

std::error_code make_error_code(recv_error e) { return {static_cast<int>(e), recvCategory()}; }

Error makeError(recv_error e) { return makeError(e, std::string(errorKey(e))); }

Error makeError(recv_error e, std::string text) {
  Error r{std::move(text), std::string(errorKey(e)), 0};
  r.ec = e;
  return r;
}

}  // namespace talmora
