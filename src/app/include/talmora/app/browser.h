#pragma once
// Opening a page in the desktop's browser through xdg-open. Thread-safe.
#include <chrono>
#include <string>

#include "talmora/util/env.h"
#include "talmora/util/result.h"

namespace talmora {

// Starts xdg-open with the URL as its one argument (no shell), its output
// discarded; does not wait for it. The error is a failure to start it.
Status openBrowser(const std::string& url, Env& env);
// Calls openBrowser(url) after `delay` of env's clock on a detached thread;
// env must outlive that thread.
void openBrowserLater(const std::string& url, Env& env,
                      std::chrono::milliseconds delay = std::chrono::milliseconds(400));

}  // namespace talmora
