#include "talmora/util/texts.h"
#include "win32_host_helpers.h"
#include "win32_process.h"
#include "win_commands.h"

namespace talmora::platform {
namespace {

class Win32SendTo final : public SendTo {
 public:
  Status add(const SendToEntry& entry) override {
    auto exe = ownProgramPath();
    if (!exe) return exe.error();
    return win32RunPowerShell(sendToScript(*exe, entry.name, entry.description), "sendto_failed");
  }
};

}  // namespace

SendToEntry sendToEntryFor(std::string_view lang) {
  const std::string_view l = lang == "ru" ? "ru" : "en";
  return {textFor(l, Txt::kSendToName), textFor(l, Txt::kSendToDescription)};
}

Result<std::string> ownProgramPath() {
  auto p = win32OwnPath();
  if (!p) return Error{p.error().text, "sendto_failed", p.error().code};
  return p;
}

std::unique_ptr<SendTo> newWin32SendTo() { return std::make_unique<Win32SendTo>(); }

}  // namespace talmora::platform
