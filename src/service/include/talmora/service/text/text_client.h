#pragma once
// Who a change of the text pad comes from: the device kind read from the
// "User-Agent", the author shown with a version, the rate-limit key and the
// page's client ID. Pure functions, safe from any thread.
#include <string>
#include <string_view>

namespace talmora {

// "iPhone", "iPad", "Android", "Mac", "Windows", "Chromebook", "Linux" or "".
std::string deviceKind(std::string_view userAgent);
// ASCII letters and digits of the first 32 bytes.
std::string cleanCID(std::string_view s);
// The author of a change: the host name (or "Linux") for the host
// console, else "<kind> · <ip>" or just the ip (the peer without its port).
std::string textFrom(bool host, std::string_view hostname, std::string_view ip, std::string_view userAgent);
// Rate-limit key: "host" for the host console, else the client's ip.
std::string textRLKey(bool host, std::string_view ip);

}  // namespace talmora
