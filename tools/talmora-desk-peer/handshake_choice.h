#pragma once
// The handshake versions the peer tool speaks: --handshake of connect (auto,
// v1, v2) and of serve (both, v1, v2). Pure functions; the initiator's
// fallback from the second version to the first is the desk library's
// (connectWithFallback), shared with the companion.
#include <string_view>

#include "talmora/desk/channel.h"
#include "talmora/desk/initiator.h"
#include "talmora/util/result.h"

namespace talmora::desk::peer {

using desk::connectWithFallback;
using desk::Dialed;
using desk::InitiatorMode;

Result<InitiatorMode> initiatorMode(std::string_view flag);
Result<ResponderOptions> responderMode(std::string_view flag);

}  // namespace talmora::desk::peer
