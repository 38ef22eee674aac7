#pragma once
// Whether the program runs with administrator rights, which the desk status
// shows. A plain call; safe from any thread.

namespace talmora::platform {

// Whether the program runs as root.
bool isElevated();

}  // namespace talmora::platform
