#pragma once
// The "Send to" entry on Linux desktops: a desktop entry that starts the
// program with the chosen files, plus the right-click actions of the common
// file managers (a Nautilus script, a Dolphin service menu, a Nemo action),
// all below the user's data folder. Plain calls; callers serialise writes.
#include <string>

#include "talmora/util/result.h"

namespace talmora::platform {

struct SendToNames {
  std::string name;         // what the menus show
  std::string description;  // the entry's comment
};

// The entry's texts in the interface language ("ru" or anything else).
SendToNames sendToNames(const std::string& uiLang);

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::string dataHome();

// Writes (or replaces) every entry for the program at exe below dataHome,
// removing the entries an earlier call left under a name of the other
// language first. Fails when a folder or file cannot be written.
Status addSendTo(const std::string& exe, const SendToNames& names, const std::string& dataHome);

// One argument of a desktop entry's Exec key, quoted so that any path
// (spaces, quotes, "%", "$", backslashes) reaches the program unchanged.
std::string desktopExecArg(const std::string& arg);
// A value of a desktop entry's string key, its special characters escaped.
std::string desktopString(const std::string& s);

}  // namespace talmora::platform
