#include "talmora/util/texts.h"

namespace talmora {
namespace {

// Where this build's PC and tools differ from the common texts: the PC is
// "the computer", no "Send to" menu but the file manager's, and a PC without
// a host name goes by the name of its system. The page picks the same
// wording through its "@linux" keys.
constexpr TextOverride kLinux[] = {
    {Txt::kCreateFailed, {"Не удалось создать файл на компьютере: %s", "Couldn't create the file on the computer: %s"}},
    {Txt::kWriteFailed, {"Не удалось записать на диск компьютера: %s", "Couldn't write to the computer's disk: %s"}},
    {Txt::kSendToFailed,
     {"Не получилось добавить пункт в контекстное меню файлового менеджера.",
      "Couldn't add the item to the file manager's right-click menu."}},
    {Txt::kTextHostAuthor, {"Linux", "Linux"}},
};

}  // namespace

std::span<const TextOverride> platformTexts() { return kLinux; }

}  // namespace talmora
