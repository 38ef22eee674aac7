#include "talmora/util/texts.h"

namespace talmora {
namespace {

// Where this build's PC and tools differ from the common texts: no "Send to"
// menu but the file manager's, and a PC without a host name goes by the name
// of its system.
constexpr TextOverride kLinux[] = {
    {Txt::kSendToFailed,
     {"Не получилось добавить пункт в контекстное меню файлового менеджера.",
      "Couldn't add the item to the file manager's right-click menu."}},
    {Txt::kTextHostAuthor, {"Linux", "Linux"}},
};

}  // namespace

std::span<const TextOverride> platformTexts() { return kLinux; }

}  // namespace talmora
