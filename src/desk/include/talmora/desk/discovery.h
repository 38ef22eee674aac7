#pragma once
// The UDP discovery responder: answers the exact request word with this
// computer's name and link port, a few times a second at most per sender
// address. ServeDiscovery blocks its caller; the stop token may be raised from
// any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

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

// The asking side. One answer: the responder's address, the port it answered
// from, and what its datagram said.
struct DiscoveryAnswer {
  std::string addr;     // dotted IPv4
  uint16_t fromPort = 0;
  std::string name;     // "" when the datagram was not a valid answer
  int port = 0;         // the link port it names; 0 when not valid
  std::string payload;  // the datagram as received
};
// The name and port of an answer datagram: a JSON object whose "m" is
// kDiscoverMagic, "name" a string and "port" an integer of 1 to 65535;
// anything else is error::bad_hello.
Result<DiscoveryAnswer> parseAnswer(std::string_view payload);

struct DiscoveryTarget {
  std::string addr;  // dotted IPv4; a broadcast address is allowed
  uint16_t port = kDiscoveryPort;
};
// Sends the request word once to each target and collects every datagram
// that arrives within wait, in arrival order (valid answers parsed, others
// with an empty name). Blocks for the whole wait unless stop is requested.
// Errors: the socket's, error::bad_address for a target that is not IPv4.
Result<std::vector<DiscoveryAnswer>> askDiscovery(const std::vector<DiscoveryTarget>& targets,
                                                  std::chrono::milliseconds wait, std::stop_token stop = {});

}  // namespace talmora::desk
