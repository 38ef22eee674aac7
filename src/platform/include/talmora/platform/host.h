#pragma once
// Whether the program runs with administrator rights, which the desk status
// shows, and the restart that asks for them. Plain calls; safe from any
// thread.
#include "talmora/util/result.h"

namespace talmora::platform {

// Whether the program runs as root (on Windows: with an elevated token).
bool isElevated();

// Starts the program again with administrator rights (Windows asks the
// user); fails with "fw_failed" when that cannot be asked or was declined,
// and always where there is nothing to elevate to.
Status relaunchAsAdmin();

// The system this build runs on, as the page names it ("linux", "windows"): the page
// picks the texts that fit it.
const char* osName();

}  // namespace talmora::platform
