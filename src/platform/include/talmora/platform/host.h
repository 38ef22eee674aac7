#pragma once
// Whether the program runs with administrator rights, which the desk status
// shows. A plain call; safe from any thread.

namespace talmora::platform {

// Whether the program runs as root.
bool isElevated();

// The system this build runs on, as the page names it ("linux"): the page
// picks the texts that fit it.
const char* osName();

}  // namespace talmora::platform
