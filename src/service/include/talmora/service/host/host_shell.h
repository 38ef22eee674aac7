#pragma once
// The program's presence on the desktop for the whole process: the panel
// icon and its menu, the notifications, and the keep-awake loop. Each start
// runs once from start-up; trayNotify and trayStop are safe from any thread
// at any time (before a start, or without a desktop, they do nothing).
#include <atomic>
#include <cstdint>
#include <string>

#include "talmora/util/env.h"

namespace talmora {

// Shows the icon for the service on port: a click opens the host console,
// the menu opens it, checks for updates or quits. Waits at most 5 s; false
// when no icon was shown (no session bus, no panel), which changes nothing
// else. Notifications start with it; the console opens through env, which
// must live as long as the process.
bool startTray(int port, Env& env);
// A desktop notification; a click on it opens the host console's address
// with suffix. Dropped when no notification service answers.
void trayNotify(const std::string& title, const std::string& text, const std::string& suffix);
// Takes the icon away.
void trayStop();
// Keeps the computer awake while lastActivity (Unix ms, 0 for never) is
// recent by env's clock; both must live as long as the process.
void startAwakeLoop(const std::atomic<int64_t>& lastActivity, Env& env);

}  // namespace talmora
