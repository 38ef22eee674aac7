#include "talmora/app/addrs.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "adapters_os.h"
#include "talmora/app/console.h"
#include "talmora/app/globals.h"
#include "talmora/app/ui_text.h"
#include "talmora/util/utf.h"

namespace talmora {
namespace {

const std::vector<std::string> kVirtualWords = {
    "vethernet", "virtualbox", "vmware",    "hyper-v", "wsl",    "docker", "vbox",
    "bluetooth", "tailscale",  "zerotier",  "hamachi", "radmin", "npcap"};

std::mutex sourceMu;
AdapterSource source;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// The IPv4 address of an address text, also out of ::ffff:a.b.c.d.
std::optional<std::array<uint8_t, 4>> ipv4Of(const std::string& text) {
  std::array<uint8_t, 4> v4{};
  if (parseIPv4(text, v4)) return v4;
  std::array<uint8_t, 16> v6{};
  std::string t = text;
  if (auto pct = t.find('%'); pct != std::string::npos) t.resize(pct);
  if (!parseIPv6(t, v6)) return std::nullopt;
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (!std::equal(kMapped, kMapped + 12, v6.begin())) return std::nullopt;
  std::copy(v6.begin() + 12, v6.end(), v4.begin());
  return v4;
}

}  // namespace

ordered_json toJSON(const addrInfo& a) {
  ordered_json j;
  j["url"] = a.URL;
  j["ip"] = a.IP;
  j["iface"] = a.Iface;
  j["kind"] = a.Kind;
  j["virtual"] = a.Virtual;
  return j;
}

void setAdapterSource(AdapterSource src) {
  std::lock_guard lk(sourceMu);
  source = std::move(src);
}

bool containsAny(std::string_view text, const std::vector<std::string>& words) {
  for (const auto& w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

bool isVirtualAdapter(std::string_view name) {
  const std::string n = lower(name);
  if (containsAny(n, kVirtualWords)) return true;
  for (const auto& p : virtualNamePrefixes())
    if (n.starts_with(p)) return true;
  return false;
}

std::vector<addrInfo> rankAddrs(const std::vector<Adapter>& adapters, int port) {
  std::vector<addrInfo> out;
  for (const auto& ad : adapters) {
    if (!ad.up || ad.loopback) continue;
    const bool virt = isVirtualAdapter(ad.name);
    for (const auto& text : ad.addrs) {
      auto v4 = ipv4Of(text);
      if (!v4) continue;
      const auto& b = *v4;
      char ip[16];
      std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
      addrInfo a;
      a.IP = ip;
      a.URL = "http://" + a.IP + ":" + std::to_string(port);
      a.Iface = ad.name;
      if (b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168)) {
        a.Kind = "lan";
        a.rank = 1;
      } else if (b[0] == 169 && b[1] == 254) {
        a.Kind = "direct";
        a.rank = 2;
      } else {
        a.Kind = "other";
        a.rank = 3;
      }
      a.Virtual = virt;
      if (virt) a.rank += 10;
      out.push_back(std::move(a));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const addrInfo& x, const addrInfo& y) { return x.rank < y.rank; });
  return out;
}

std::vector<addrInfo> localAddrs(int port) {
  AdapterSource src;
  {
    std::lock_guard lk(sourceMu);
    src = source;
  }
  return rankAddrs(src ? src() : systemAdapters(), port);
}

std::string addrLabel(const addrInfo& a) {
  if (a.Virtual) return uiText(Txt::kAddrVirtual);
  if (a.Kind == "direct") return uiText(Txt::kAddrDirect);
  if (a.Kind == "lan") return uiText(Txt::kAddrLan);
  return uiText(Txt::kAddrNetwork);
}

std::string addrLines(const std::vector<addrInfo>& list) {
  std::string out;
  bool printed = false;
  for (const auto& a : list) {
    if (a.Virtual && printed) continue;
    char url[64];
    std::snprintf(url, sizeof url, "%-28s", a.URL.c_str());
    out += "      ";
    out += url;
    out += "  " + escapeControls(a.Iface) + ", " + addrLabel(a) + "\n";
    printed = true;
  }
  if (!printed) {
    out += "      ";
    for (char c : uiText(Txt::kAddrNone)) {
      out += c;
      if (c == '\n') out += "      ";
    }
    out += "\n";
  }
  return out;
}

void printAddrs(const std::vector<addrInfo>& list, std::ostream& out) { out << addrLines(list) << std::flush; }

std::vector<std::string> newAddrLines(std::set<std::string>& known, const std::vector<addrInfo>& current) {
  std::vector<std::string> lines;
  const std::string head = uiText(Txt::kAddrNew);
  for (const auto& a : current) {
    if (a.Virtual || known.count(a.IP)) continue;
    lines.push_back("\n  " + head + "  " + a.URL + "   (" + escapeControls(a.Iface) + ", " + addrLabel(a) + ")\n");
  }
  known.clear();
  for (const auto& a : current) known.insert(a.IP);
  return lines;
}

std::jthread watchAddrs(int port, const std::vector<addrInfo>& list, Env& env) {
  std::set<std::string> known;
  for (const auto& a : list) known.insert(a.IP);
  return std::jthread([port, known, &env](std::stop_token stop) mutable {
    while (env.sleepFor(kAddrWatchEvery, stop)) {
      for (auto& line : newAddrLines(known, localAddrs(port))) consoleLines.push(std::move(line));
    }
  });
}

}  // namespace talmora
