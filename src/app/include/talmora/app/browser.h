#pragma once
// Opening a page in the desktop's browser: xdg-open on Linux, the URL
// protocol handler (rundll32 url.dll,FileProtocolHandler) on Windows.
// Thread-safe.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "talmora/util/env.h"
#include "talmora/util/result.h"

namespace talmora {

// The program and arguments that open `url`, for Env::start (no shell).
// Linux: {"xdg-open", url}. Windows: the system folder's rundll32.exe,
// "url.dll,FileProtocolHandler" and the URL with every byte that would need
// quoting on its command line (space, quote, controls, non-ASCII)
// percent-encoded, since rundll32 hands the rest of its line on unparsed.
std::vector<std::string> browserCommand(const std::string& url);
// Starts browserCommand(url), its output discarded; does not wait for it.
// The error is a failure to start it, named after the program.
Status openBrowser(const std::string& url, Env& env);
// Calls openBrowser(url) after `delay` of env's clock on the returned
// thread; stopping it (or destroying it) before then opens nothing. env
// must outlive the thread.
[[nodiscard]] std::jthread openBrowserLater(const std::string& url, Env& env,
                                            std::chrono::milliseconds delay = std::chrono::milliseconds(400));

}  // namespace talmora
