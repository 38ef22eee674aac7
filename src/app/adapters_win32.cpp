// The adapters of Windows (GetAdaptersAddresses) and its address texts.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cstdio>

#include "adapters_os.h"
#include "talmora/app/addrs.h"
#include "talmora/util/utf.h"

namespace talmora {
namespace {

std::string narrow(const wchar_t* s) {
  if (!s) return {};
  return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s)));
}

std::string addressText(const SOCKADDR* sa) {
  if (sa->sa_family == AF_INET) {
    const auto* b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buf;
  }
  if (sa->sa_family == AF_INET6) {
    char buf[INET6_ADDRSTRLEN] = {};
    in6_addr a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (inet_ntop(AF_INET6, &a, buf, sizeof buf)) return buf;
  }
  return {};
}

}  // namespace

std::vector<Adapter> systemAdapters() {
  std::vector<Adapter> out;
  // The list may grow between the call that sizes it and the one that fills it.
  ULONG size = 16 << 10;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int tries = 0; tries < 4 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC,
                              GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                              nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    // The name people see in the network settings ("Wi-Fi", "vEthernet (WSL)").
    Adapter ad{narrow(a->FriendlyName), a->OperStatus == IfOperStatusUp, a->IfType == IF_TYPE_SOFTWARE_LOOPBACK, {}};
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next)
      if (u->Address.lpSockaddr)
        if (std::string text = addressText(u->Address.lpSockaddr); !text.empty()) ad.addrs.push_back(std::move(text));
    out.push_back(std::move(ad));
  }
  return out;
}

const std::vector<std::string>& virtualNamePrefixes() {
  // Windows names its adapters for people; the words alone decide.
  static const std::vector<std::string> kNone;
  return kNone;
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
