#pragma once
// The tray's menu as every backend shows it: the commands, their texts in
// both languages, and the icon's pixels in the sizes panels ask for. Pure
// functions; safe from any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talmora::platform {

inline constexpr int kTrayOpen = 1;     // Open with an empty suffix (the host console)
inline constexpr int kTrayUpdates = 2;  // Open with "?update=1"
inline constexpr int kTrayQuit = 3;     // remove the icon, then Quit
inline constexpr int kTrayStatus = 5;   // a companion's status line, not a command

struct TrayMenuItem {
  int id = 0;  // 0 for the separator
  std::string label;
  bool separator = false;
  bool enabled = true;
};

// Open, check for updates, separator, quit; Russian when ru.
std::vector<TrayMenuItem> trayMenu(bool ru);
// A companion's: its status (greyed), separator, quit.
std::vector<TrayMenuItem> companionTrayMenu(bool ru, const std::string& status);

// The program's icon drawn at size × size pixels, ARGB with straight alpha,
// one uint32_t per pixel, rows from the top.
std::vector<uint32_t> trayIconPixels(int size);

// text as it goes into one of the icon record's fixed UTF-16 fields of
// fieldChars characters: cut to fieldChars - 1 units (never between the two
// halves of a surrogate pair), leaving room for the terminating zero.
std::u16string trayField(std::string_view text, size_t fieldChars);

// The sizes the icon is offered in.
inline constexpr int kTrayIconSizes[] = {16, 20, 24, 32, 40, 48, 64, 256};

}  // namespace talmora::platform
