#include "talmora/app/browser.h"

#include <thread>

namespace talmora {

Status openBrowser(const std::string& url, Env& env) {
  if (Status st = env.start({"xdg-open", url}); !st) return Error::fromErrno("xdg-open", st.error().code);
  return {};
}

void openBrowserLater(const std::string& url, Env& env, std::chrono::milliseconds delay) {
  std::thread([url, delay, &env] {
    env.sleepFor(delay);
    (void)openBrowser(url, env);
  }).detach();
}

}  // namespace talmora
