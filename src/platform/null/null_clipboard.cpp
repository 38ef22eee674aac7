#include "talmora/platform/desk_platform.h"

namespace talmora::platform {

Status NullClipboard::Write(const desk::ClipData&) { return Error{"no clipboard on this system"}; }

}  // namespace talmora::platform
