#pragma once
// Local addresses at which the Mac can reach this computer, best first, and
// the watcher that announces new ones. The adapter source is a seam for
// tests; set it before any thread calls localAddrs. The rest is safe from
// any thread.
#include <chrono>
#include <functional>
#include <iosfwd>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "talmora/util/env.h"
#include "talmora/util/json.h"

namespace talmora {

struct addrInfo {
  std::string URL;    // "http://<ip>:<port>"
  std::string IP;     // dotted IPv4
  std::string Iface;  // adapter name as the system gives it
  std::string Kind;   // "lan", "direct" or "other"
  bool Virtual = false;
  int rank = 0;       // smaller is better; not written out
};
// {"url","ip","iface","kind","virtual"} in that order.
ordered_json toJSON(const addrInfo& a);

// One network adapter as the system lists it; addresses in text form
// ("192.168.1.20", "fe80::1", "::ffff:10.0.0.5").
struct Adapter {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::vector<std::string> addrs;
};
using AdapterSource = std::function<std::vector<Adapter>()>;
// The system's adapters in its order (getifaddrs on Linux, GetAdaptersAddresses
// with the adapters' friendly names on Windows); a failure gives none.
std::vector<Adapter> systemAdapters();
// Replaces the source localAddrs uses (nullptr restores systemAdapters).
void setAdapterSource(AdapterSource src);

bool containsAny(std::string_view text, const std::vector<std::string>& words);
// Whether an adapter name marks a virtual adapter.
bool isVirtualAdapter(std::string_view name);

// Up, non-loopback adapters' IPv4 addresses (also IPv4-mapped IPv6), ranked:
// lan 1, direct 2, other 3, +10 when virtual; stable.
std::vector<addrInfo> rankAddrs(const std::vector<Adapter>& adapters, int port);
std::vector<addrInfo> localAddrs(int port);

// "virtual adapter", "direct cable", ... in uiLang.
std::string addrLabel(const addrInfo& a);
// The banner's address lines (each ending in "\n"), or the three "none yet"
// lines.
std::string addrLines(const std::vector<addrInfo>& list);
void printAddrs(const std::vector<addrInfo>& list, std::ostream& out);

// One watcher step: the console lines for addresses of `current` that are
// not in `known` and not virtual; `known` becomes the IPs of `current`.
std::vector<std::string> newAddrLines(std::set<std::string>& known,
                                      const std::vector<addrInfo>& current);
inline constexpr std::chrono::milliseconds kAddrWatchEvery{5000};
// Starts the watcher: every kAddrWatchEvery of env's clock, newAddrLines
// into consoleLines, until the returned thread is stopped (or destroyed).
// env must outlive it.
[[nodiscard]] std::jthread watchAddrs(int port, const std::vector<addrInfo>& list, Env& env);

}  // namespace talmora
