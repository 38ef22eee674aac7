#include "talmora/desk/errors.h"

namespace talmora::desk {
namespace {

class DeskCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "desk"; }
  std::string message(int ev) const override { return std::string(errorText(static_cast<error>(ev))); }
};

}  // namespace

std::string_view errorText(error e) {
  switch (e) {
    case error::eof: return "EOF";
    case error::unexpected_eof: return "unexpected EOF";
    case error::timeout: return "i/o timeout";
    case error::stream_closed: return "use of closed connection";
    case error::bad_frame: return "one-desk: bad frame";
    case error::old_version: return "one-desk: first handshake version refused";
    case error::replay: return "one-desk: replay or out-of-order frame";
    case error::wrong_pin: return "one-desk: handshake failed (wrong PIN?)";
    case error::low_order_key: return "one-desk: key agreement refused the peer's public key (low-order point)";
    case error::crypto_failed: return "one-desk: crypto failed";
    case error::link_closed: return "one-desk: link closed";
    case error::short_message: return "one-desk: short message";
    case error::unknown_type: return "one-desk: unknown message type";
    case error::bad_hello: return "one-desk: bad hello";
    case error::bad_file_msg: return "one-desk: bad file message";
    case error::discovery_stopped: return "one-desk: discovery stopped";
    case error::bad_address: return "one-desk: not an IPv4 address";
    case error::resolve_failed: return "one-desk: cannot resolve";
    case error::clipboard_busy: return "clipboard busy";
  }
  return "one-desk: unknown error";
}

const std::error_category& deskCategory() {
  static const DeskCategory c;
  return c;
}

std::error_code make_error_code(error e) { return {static_cast<int>(e), deskCategory()}; }

Error makeError(error e) { return makeError(e, std::string(errorText(e))); }

Error makeError(error e, std::string text) {
  Error r{std::move(text)};
  r.ec = e;
  return r;
}

}  // namespace talmora::desk
