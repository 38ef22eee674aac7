#pragma once
// The devices that used the session cookie during this run, for the host
// console's "Devices" card: the kind and browser read from the User-Agent,
// the address and when it was last seen. In memory only, bounded.
// Thread-safe: one lock guards the list.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace talmora {

// "Edge", "Opera", "Yandex Browser", "Samsung Internet", "Firefox",
// "Chrome", "Safari" or "".
std::string browserName(std::string_view userAgent);

struct DeviceSeen {
  std::string addr;     // the client address, without its port
  std::string kind;     // deviceKind of the User-Agent ("iPhone", "Mac", …; "" unknown)
  std::string browser;  // browserName of the User-Agent
  int64_t seenMs = 0;   // Unix ms of its last request with the session
};

class DeviceList {
 public:
  // More than this and the one seen longest ago makes room.
  static constexpr size_t kMax = 32;

  // One request with the session from addr; one browser at one address is
  // one device.
  void note(std::string_view addr, std::string_view userAgent, int64_t nowMs);
  // The devices, the one seen last first.
  std::vector<DeviceSeen> list() const;
  void clear();

 private:
  mutable std::mutex mu_;                    // guards byKey_
  std::map<std::string, DeviceSeen> byKey_;  // by address and User-Agent
};

}  // namespace talmora
