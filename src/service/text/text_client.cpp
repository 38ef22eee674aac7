#include "talmora/service/text/text_client.h"

#include <algorithm>

#include "talmora/util/texts.h"

namespace talmora {

std::string deviceKind(std::string_view ua) {
  auto has = [&](std::string_view w) { return ua.find(w) != std::string_view::npos; };
  if (has("iPhone")) return "iPhone";
  if (has("iPad")) return "iPad";
  if (has("Android")) return "Android";
  if (has("Macintosh") || has("Mac OS X")) return "Mac";
  if (has("Windows")) return "Windows";
  if (has("CrOS")) return "Chromebook";
  if (has("Linux")) return "Linux";
  return "";
}

std::string cleanCID(std::string_view s) {
  s = s.substr(0, std::min<size_t>(s.size(), 32));
  std::string out;
  for (char c : s)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  return out;
}

std::string textFrom(bool host, std::string_view hostname, std::string_view ip, std::string_view userAgent) {
  // Without a host name the PC goes by the name of its system.
  if (host) return hostname.empty() ? textFor("en", Txt::kTextHostAuthor) : std::string(hostname);
  std::string kind = deviceKind(userAgent);
  return kind.empty() ? std::string(ip) : kind + " \xC2\xB7 " + std::string(ip);
}

std::string textRLKey(bool host, std::string_view ip) { return host ? "host" : std::string(ip); }

}  // namespace talmora
