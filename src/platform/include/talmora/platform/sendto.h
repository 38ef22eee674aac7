#pragma once
// Puts the program into the desktop's "open with" list and the file
// managers' right-click menus, so that chosen files start it with their
// paths (which it shares with the Mac). Pure functions over the Env;
// thread-safe as the Env is, though two calls at once race on the files.
#include <memory>
#include <string>
#include <string_view>

#include "talmora/util/env.h"
#include "talmora/util/result.h"

namespace talmora::platform {

// The menu item's name and description in one language.
struct SendToEntry {
  std::string name;
  std::string description;
};

// The item for `uiLang` ("ru", else English).
SendToEntry sendToEntryFor(std::string_view lang);

// Where the entries go: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share. Fails when neither is known.
Result<std::string> userDataHome();

// The running program's own path (what the entries start). Fails with
// "sendto_failed" when the system does not say.
Result<std::string> ownProgramPath();

// File names below the data home (the script's name is the item's name,
// because Nautilus shows the file name).
inline constexpr std::string_view kSendToDesktop = "applications/talmora-transfer-sendto.desktop";
inline constexpr std::string_view kSendToScripts = "nautilus/scripts";
inline constexpr std::string_view kSendToServiceMenu = "kio/servicemenus/talmora-transfer-sendto.desktop";
inline constexpr std::string_view kSendToNemoAction = "nemo/actions/talmora-transfer-sendto.nemo_action";
inline constexpr std::string_view kSendToNemoScript = "nemo/actions/talmora-transfer-sendto";

// Writes, below dataHome (folders made as needed), the desktop entry that
// starts `exe` with the chosen files, a Nautilus script, a Dolphin service
// menu and a Nemo action; replaces what an earlier call wrote, in either
// language. The error carries the key "sendto_failed".
Status addSendTo(Env& env, const std::string& dataHome, const std::string& exe, const SendToEntry& entry);

// The entries as one desktop service, so that the program's features reach
// them through the factory like the others. Thread-safe as addSendTo is.
class SendTo {
 public:
  virtual ~SendTo() = default;
  // Adds (or replaces) the entries for the running program below the
  // user's data home. The error carries the key "sendto_failed".
  virtual Status add(const SendToEntry& entry) = 0;
};

// Adds nothing; add() fails.
class NullSendTo final : public SendTo {
 public:
  Status add(const SendToEntry&) override;
};

// The Linux entries: addSendTo below userDataHome() for ownProgramPath(),
// asked at each add. env must outlive it.
std::unique_ptr<SendTo> newLinuxSendTo(Env& env);

// Quoting, exposed for the tests:
// a string value of a desktop entry ("\\", "\n", "\t", "\r", a leading "\s");
std::string desktopString(std::string_view value);
// one argument of an Exec key, quoted and with "%" doubled, before
// desktopString is applied to the whole key;
std::string desktopExecArg(std::string_view arg);
// one word for sh: in single quotes, each ' written as '\''.
std::string shellQuote(std::string_view word);

}  // namespace talmora::platform
