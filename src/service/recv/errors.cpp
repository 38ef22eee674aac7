#include "talmora/service/recv/errors.h"

#include "talmora/service/messages.h"

namespace talmora {
namespace {

class RecvCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "talmora.recv"; }
  // The English text of the code's message, so a logged code reads as the
  // page would show it.
  std::string message(int ev) const override { return msgFor("en", msgKey(static_cast<recvError>(ev))); }
};

}  // namespace

std::string_view msgKey(recvError e) {
  switch (e) {
    case recvError::bad_path: return "bad_path";
    case recvError::empty_name: return "empty_name";
    case recvError::too_deep: return "too_deep";
    case recvError::path_too_long: return "path_too_long";
    case recvError::bad_request: return "bad_request";
    case recvError::list_too_big: return "list_too_big";
    case recvError::bad_size: return "bad_size";
    case recvError::bad_params: return "bad_params";
    case recvError::need_length: return "need_length";
    case recvError::chunk_too_big: return "chunk_too_big";
    case recvError::too_much_data: return "too_much_data";
    case recvError::create_failed: return "create_failed";
    case recvError::disk_error: return "disk_error";
    case recvError::write_failed: return "write_failed";
    case recvError::save_failed: return "save_failed";
  }
  return "unknown_error";
}

const std::error_category& recvCategory() {
  static const RecvCategory c;
  return c;
}

std::error_code make_error_code(recvError e) { return {static_cast<int>(e), recvCategory()}; }

Error makeError(recvError e) { return makeError(e, std::string(msgKey(e))); }

Error makeError(recvError e, std::string text) {
  Error r{std::move(text), std::string(msgKey(e)), 0};
  r.ec = e;
  return r;
}

}  // namespace talmora
