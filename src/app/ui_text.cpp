#include "talmora/app/ui_text.h"

#include <utility>

#include "talmora/app/console.h"
#include "talmora/app/globals.h"
#include "talmora/util/utf.h"

namespace talmora {

std::string uiText(Txt t, const MsgArgs& args) { return textFor(uiLang, t, args); }

void consoleLine(Txt t, const MsgArgs& args) {
  const TextPair p = textsOf(t);
  consoleLines.push("  " + fillArgs(uiLang == "ru" ? p.ru : p.en, args, &escapeControls));
}

}  // namespace talmora
