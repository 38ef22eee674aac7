// The adapters of a POSIX system (getifaddrs) and its address texts.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

#include "adapters_os.h"
#include "talmora/app/addrs.h"

namespace talmora {

std::vector<Adapter> systemAdapters() {
  std::vector<Adapter> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* p = list; p; p = p->ifa_next) {
    if (!p->ifa_name) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const Adapter& a) { return a.name == p->ifa_name; });
    if (it == out.end()) {
      out.push_back(Adapter{p->ifa_name, false, false, {}});
      it = out.end() - 1;
    }
    it->up = it->up || (p->ifa_flags & IFF_UP);
    it->loopback = it->loopback || (p->ifa_flags & IFF_LOOPBACK);
    if (!p->ifa_addr) continue;
    char buf[INET6_ADDRSTRLEN] = {};
    if (p->ifa_addr->sa_family == AF_INET) {
      auto* sa = reinterpret_cast<sockaddr_in*>(p->ifa_addr);
      if (inet_ntop(AF_INET, &sa->sin_addr, buf, sizeof buf)) it->addrs.emplace_back(buf);
    } else if (p->ifa_addr->sa_family == AF_INET6) {
      auto* sa = reinterpret_cast<sockaddr_in6*>(p->ifa_addr);
      if (inet_ntop(AF_INET6, &sa->sin6_addr, buf, sizeof buf)) it->addrs.emplace_back(buf);
    }
  }
  freeifaddrs(list);
  return out;
}

const std::vector<std::string>& virtualNamePrefixes() {
  // Linux names of bridges, tunnels and container or VM links.
  static const std::vector<std::string> kPrefixes = {
      "veth", "virbr",  "vnet",   "vboxnet", "vmnet",   "lxcbr", "lxdbr", "br-",
      "docker", "podman", "cni", "flannel", "tun", "tap", "wg", "zt"};
  return kPrefixes;
}

bool parseIPv4(const std::string& text, std::array<uint8_t, 4>& out) {
  return inet_pton(AF_INET, text.c_str(), out.data()) == 1;
}

bool parseIPv6(const std::string& text, std::array<uint8_t, 16>& out) {
  in6_addr a6{};
  if (inet_pton(AF_INET6, text.c_str(), &a6) != 1) return false;
  std::copy(a6.s6_addr, a6.s6_addr + 16, out.begin());
  return true;
}

}  // namespace talmora
