#include "talmora/app/globals.h"

namespace talmora {

std::string uiLang = "en";
std::string outboxName = "To Mac";
std::string updateURL(kDefaultUpdateURL);
bool migrated = false;

bool validPIN(std::string_view pin) {
  if (pin.size() < 4 || pin.size() > 8) return false;
  for (char c : pin)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace talmora
