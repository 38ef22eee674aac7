#pragma once
// Finding the PC on the local network: where the question goes, the answers
// reduced to one entry per PC, and the lines that list them or say that none
// answered. Pure functions apart from broadcastTargets (reads the interfaces).
#include <string>
#include <vector>

#include "talmora/desk/discovery.h"
#include "talmora/util/result.h"

namespace talmora::companion {

// 255.255.255.255 and the broadcast address of every IPv4 interface that is
// up, each at the discovery port.
std::vector<desk::DiscoveryTarget> broadcastTargets();
// "ADDR[:PORT],..." (the port defaults to the discovery port).
Result<std::vector<desk::DiscoveryTarget>> parseTargets(const std::string& list);

// The valid answers, one per PC (address and link port), ordered by name.
std::vector<desk::DiscoveryAnswer> distinctPcs(const std::vector<desk::DiscoveryAnswer>& answers);

// What to tell the user when no PC answered: the three things to check.
std::string noPcText();
// "  1) NAME (ADDR:PORT)" for each PC.
std::vector<std::string> pcList(const std::vector<desk::DiscoveryAnswer>& pcs);
// The index picked by a typed number (1-based), or -1.
int pickByNumber(const std::string& typed, size_t count);

}  // namespace talmora::companion
