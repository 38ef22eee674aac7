#pragma once
// The program's presence on the desktop: the panel icon and its menu, the
// notifications, the browser starts they ask for, and the keep-awake loop,
// from start-up until stopHostShell. Each start runs once from start-up;
// trayNotify and trayStop are safe from any thread at any time (before a
// start, after the stop, or without a desktop, they do nothing).
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "talmora/util/env.h"

namespace talmora {

// Shows the icon for the service on port: a click opens the host console,
// the menu opens it, checks for updates or quits. Quit logs "exit: tray" and
// calls quit, on a thread of the tray's own; quit must not wait for the
// tray to stop. Waits at most 5 s; false when no icon was shown (no session
// bus, no panel), which changes nothing else. Notifications start with it;
// the console opens through env, which must outlive stopHostShell.
bool startTray(int port, Env& env, std::function<void()> quit);
// A desktop notification; a click on it opens the host console's address
// with suffix. Dropped when no notification service answers.
void trayNotify(const std::string& title, const std::string& text, const std::string& suffix);
// Takes the icon away.
void trayStop();
// Keeps the computer awake while lastActivity (Unix ms, 0 for never) is
// recent by env's clock; both must outlive stopHostShell.
void startAwakeLoop(const std::atomic<int64_t>& lastActivity, Env& env);
// Takes the icon away, ends the keep-awake loop (giving its hold back), the
// browser starts not yet made and the desktop connections, and returns when
// their threads have ended. Nothing of the above starts again afterwards.
// Never from a thread of the tray's own.
void stopHostShell();

}  // namespace talmora
