// For a build whose crypto offers no ristretto255 yet: the second handshake
// version is refused at both ends, so a responder behaves as one that knows
// only the first (the initiator falls back) and an initiator asked for the
// second gets an error instead of a half-built exchange.
#include "talmora/desk/handshake_v2.h"

#include "talmora/desk/errors.h"

namespace talmora::desk::v2 {

Result<Conn> serve(ByteStream&, std::string_view, const Msg1&) { return makeError(error::eof); }

Result<Conn> initiate(ByteStream&, std::string_view) { return makeError(error::old_version); }

}  // namespace talmora::desk::v2
