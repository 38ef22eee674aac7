#include "handshake_choice.h"

namespace talmora::desk::peer {

Result<InitiatorMode> initiatorMode(std::string_view flag) {
  if (flag.empty() || flag == "auto") return InitiatorMode::kAuto;
  if (flag == "v1") return InitiatorMode::kV1;
  if (flag == "v2") return InitiatorMode::kV2;
  return Error{"--handshake must be auto, v1 or v2"};
}

Result<ResponderOptions> responderMode(std::string_view flag) {
  ResponderOptions o;
  if (flag.empty() || flag == "both") return o;
  if (flag == "v1") {
    o.acceptV2 = false;
    return o;
  }
  if (flag == "v2") {
    o.acceptV1 = false;
    return o;
  }
  return Error{"--handshake must be both, v1 or v2"};
}

}  // namespace talmora::desk::peer
