#include "talmora/service/devices.h"

#include <algorithm>

#include "talmora/service/text/text_client.h"

namespace talmora {
namespace {

// Longer User-Agent texts say nothing more about the device.
constexpr size_t kAgentBytes = 256;

}  // namespace

std::string browserName(std::string_view ua) {
  auto has = [&](std::string_view w) { return ua.find(w) != std::string_view::npos; };
  // Most browsers also name the engine they are built on, so the more
  // particular names come first.
  if (has("Edg/") || has("EdgA/") || has("EdgiOS/")) return "Edge";
  if (has("OPR/") || has("OPT/")) return "Opera";
  if (has("YaBrowser/")) return "Yandex Browser";
  if (has("SamsungBrowser/")) return "Samsung Internet";
  if (has("Firefox/") || has("FxiOS/")) return "Firefox";
  if (has("Chrome/") || has("CriOS/") || has("Chromium/")) return "Chrome";
  if (has("Safari/") && has("Version/")) return "Safari";
  return "";
}

void DeviceList::note(std::string_view addr, std::string_view userAgent, int64_t nowMs) {
  userAgent = userAgent.substr(0, std::min(userAgent.size(), kAgentBytes));
  std::string key = std::string(addr) + '\n' + std::string(userAgent);
  std::lock_guard lk(mu_);
  auto it = byKey_.find(key);
  if (it != byKey_.end()) {
    it->second.seenMs = std::max(it->second.seenMs, nowMs);
    return;
  }
  if (byKey_.size() >= kMax) {
    auto oldest = std::min_element(byKey_.begin(), byKey_.end(),
                                   [](const auto& a, const auto& b) { return a.second.seenMs < b.second.seenMs; });
    byKey_.erase(oldest);
  }
  byKey_.emplace(std::move(key), DeviceSeen{std::string(addr), deviceKind(userAgent), browserName(userAgent), nowMs});
}

std::vector<DeviceSeen> DeviceList::list() const {
  std::vector<DeviceSeen> out;
  {
    std::lock_guard lk(mu_);
    for (const auto& [key, d] : byKey_) out.push_back(d);
  }
  std::stable_sort(out.begin(), out.end(), [](const DeviceSeen& a, const DeviceSeen& b) { return a.seenMs > b.seenMs; });
  return out;
}

void DeviceList::clear() {
  std::lock_guard lk(mu_);
  byKey_.clear();
}

}  // namespace talmora
