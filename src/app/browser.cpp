#include "talmora/app/browser.h"

#include <thread>

namespace talmora {

Status openBrowser(const std::string& url, Env& env) {
  const std::vector<std::string> argv = browserCommand(url);
  if (Status st = env.start(argv); !st) return Error::fromErrno(argv.front(), st.error().code);
  return {};
}

std::jthread openBrowserLater(const std::string& url, Env& env, std::chrono::milliseconds delay) {
  return std::jthread([url, delay, &env](std::stop_token stop) {
    if (env.sleepFor(delay, stop)) (void)openBrowser(url, env);
  });
}

}  // namespace talmora
