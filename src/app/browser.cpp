#include "talmora/app/browser.h"

#include <thread>

namespace talmora {

Status openBrowser(const std::string& url, Env& env) {
  if (Status st = env.start({"xdg-open", url}); !st) return Error::fromErrno("xdg-open", st.error().code);
  return {};
}

std::jthread openBrowserLater(const std::string& url, Env& env, std::chrono::milliseconds delay) {
  return std::jthread([url, delay, &env](std::stop_token stop) {
    if (env.sleepFor(delay, stop)) (void)openBrowser(url, env);
  });
}

}  // namespace talmora
