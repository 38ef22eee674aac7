#pragma once
// The UDP discovery responder: answers the exact request word with this
// computer's name and link port, a few times a second at most per sender
// address. ServeDiscovery blocks its caller; the stop token may be raised from
// any thread.
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "talmora/desk/answer_limiter.h"
#include "talmora/util/clock.h"
#include "talmora/desk/errors.h"
#include "talmora/util/result.h"

namespace talmora::desk {

inline constexpr std::string_view kDiscoverRequest = "TALMORA-ONEDESK-DISCOVER?v1";
inline constexpr std::string_view kDiscoverMagic = "TALMORA-ONEDESK-HERE";
inline constexpr uint16_t kDiscoveryPort = 8078;

// The answer datagram: compact JSON {"m","name","port"}, no trailing newline.
std::string replyPayload(std::string_view name, int tcpPort);

// Binds UDP 0.0.0.0:udpPort and answers until stop is requested or a read
// fails; returns the error that ended it (error::discovery_stopped after a stop,
// the bind error at once). onBound, when given, learns the bound port first
// (useful with udpPort 0). Questions beyond AnswerLimits' rate for their
// sender's address go unanswered; clock paces that rate.
Error ServeDiscovery(uint16_t udpPort, std::string name, int tcpPort, std::stop_token stop,
                     std::function<void(uint16_t)> onBound = {}, const Clock& clock = systemClock());

}  // namespace talmora::desk
