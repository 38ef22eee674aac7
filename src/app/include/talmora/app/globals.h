#pragma once
// Process-wide values. They are written only during start-up, before any
// background task or the HTTP service starts, and read without locks later.
#include <string>
#include <string_view>

#include "talmora/app/update_endpoint.h"

namespace talmora {

// The build's TALMORA_VERSION setting. Defined in a generated file of its
// own, so a test build can link the same program under another version.
extern const std::string_view kVersion;
// The word every state-changing request carries in "X-Requested-With".
inline constexpr std::string_view requestMarker = "xtransfer";

extern std::string uiLang;      // "ru" or "en"; starts as "en"
extern std::string outboxName;  // starts as "To Mac"
extern std::string updateURL;   // starts as kDefaultUpdateURL
extern bool migrated;           // the predecessor's settings were taken over

// The PIN pattern: 4 to 8 ASCII digits.
bool validPIN(std::string_view pin);

}  // namespace talmora
