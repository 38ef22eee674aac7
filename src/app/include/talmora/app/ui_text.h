#pragma once
// The catalogue's texts in the settings language (uiLang), and the console
// lines made of them. Safe from any thread once start-up has set uiLang.
#include <string>

#include "talmora/util/texts.h"

namespace talmora {

// The text of t in uiLang, the arguments filled in as they are.
std::string uiText(Txt t, const MsgArgs& args = {});

// Puts one console line into consoleLines in uiLang: two spaces, then the
// text of t with each "%s" or "%v" filled from args in order. The arguments
// pass through escapeControls, so a client's file name can neither drive the
// terminal nor reorder the line it is shown in; every console line that
// shows a name, a path or an error text goes through here.
void consoleLine(Txt t, const MsgArgs& args = {});

}  // namespace talmora
