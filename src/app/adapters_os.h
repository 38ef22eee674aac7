#pragma once
// What the address list needs from the system, one file per build
// (adapters_posix.cpp, adapters_win32.cpp); systemAdapters is in addrs.h.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace talmora {

// Adapter-name prefixes that mark virtual adapters on this system, beyond
// the words every build knows.
const std::vector<std::string>& virtualNamePrefixes();
// Address texts as the system writes them; false when the text is not one.
bool parseIPv4(const std::string& text, std::array<uint8_t, 4>& out);
bool parseIPv6(const std::string& text, std::array<uint8_t, 16>& out);

}  // namespace talmora
