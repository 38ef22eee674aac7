#include "talmora/platform/null.h"
#include "talmora/platform/sendto.h"

namespace talmora::platform {

Status NullClipboard::Write(const desk::ClipData&) { return Error{"no clipboard on this system"}; }

Status NullNotifier::notify(Notification) { return Error{"no notifications on this system"}; }

Status NullInhibitor::hold() { return Error{"no sleep inhibitor on this system"}; }

Status NullOpener::openFolder(const std::string&) { return Error{"no file manager on this system"}; }

Status NullOpener::openBrowser(const std::string&) { return Error{"no browser on this system"}; }

Status NullSendTo::add(const SendToEntry&) { return Error{"no file manager entries on this system", "sendto_failed", 0}; }

}  // namespace talmora::platform
