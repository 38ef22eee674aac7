#include "talmora/companion/finding.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <tuple>
#include <set>

#include "talmora/desk/errors.h"

namespace talmora::companion {

std::vector<desk::DiscoveryTarget> broadcastTargets() {
  std::vector<desk::DiscoveryTarget> out{{"255.255.255.255", desk::kDiscoveryPort}};
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  std::set<std::string> seen{"255.255.255.255"};
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
        !(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr)
      continue;
    char addr[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr, addr, sizeof addr);
    if (seen.insert(addr).second) out.push_back({addr, desk::kDiscoveryPort});
  }
  freeifaddrs(list);
  return out;
}

Result<std::vector<desk::DiscoveryTarget>> parseTargets(const std::string& list) {
  std::vector<desk::DiscoveryTarget> out;
  size_t at = 0;
  while (at <= list.size()) {
    size_t comma = list.find(',', at);
    std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    at = comma == std::string::npos ? list.size() + 1 : comma + 1;
    if (item.empty()) continue;
    desk::DiscoveryTarget t;
    size_t colon = item.find(':');
    t.addr = item.substr(0, colon);
    if (colon != std::string::npos) {
      const std::string p = item.substr(colon + 1);
      unsigned v = 0;
      auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
      if (ec != std::errc() || end != p.data() + p.size() || v < 1 || v > 65535)
        return Error{"not a port: " + p};
      t.port = static_cast<uint16_t>(v);
    }
    in_addr probe{};
    if (inet_pton(AF_INET, t.addr.c_str(), &probe) != 1) return Error{"not an IPv4 address: " + t.addr};
    out.push_back(std::move(t));
  }
  if (out.empty()) return Error{"no address to ask"};
  return out;
}

std::vector<desk::DiscoveryAnswer> distinctPcs(const std::vector<desk::DiscoveryAnswer>& answers) {
  std::vector<desk::DiscoveryAnswer> out;
  std::set<std::pair<std::string, int>> seen;
  for (const auto& a : answers) {
    if (a.port == 0) continue;
    if (seen.insert({a.addr, a.port}).second) out.push_back(a);
  }
  // A list the user reads and picks from by number: by name, not by chance.
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
    return std::tie(x.name, x.addr, x.port) < std::tie(y.name, y.addr, y.port);
  });
  return out;
}

std::string noPcText() {
  return "No PC answered. Check that this computer and the PC are on the same network, that Raz udiz is "
         "switched on in the PC's Talmora Transfer, and that the PC's firewall lets UDP port 8078 and the "
         "Raz udiz port through; or name the PC with --pc HOST.";
}

std::vector<std::string> pcList(const std::vector<desk::DiscoveryAnswer>& pcs) {
  std::vector<std::string> out;
  for (size_t i = 0; i < pcs.size(); ++i)
    out.push_back("  " + std::to_string(i + 1) + ") " + pcs[i].name + " (" + pcs[i].addr + ":" +
                  std::to_string(pcs[i].port) + ")");
  return out;
}

int pickByNumber(const std::string& typed, size_t count) {
  std::string s = typed;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  unsigned v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v < 1 || v > count) return -1;
  return static_cast<int>(v) - 1;
}

}  // namespace talmora::companion
