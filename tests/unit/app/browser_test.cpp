#include "talmora/app/browser.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "talmora/testing/fault_env.h"
#include "talmora/util/fs.h"
#include "test_support.h"

namespace talmora {
namespace {

// A stand-in xdg-open that records its arguments, one per line.
class FakeOpener {
 public:
  FakeOpener() {
    const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + log() +
                               ".tmp\"\nmv \"" + log() + ".tmp\" \"" + log() + "\"\necho noise\necho noise >&2\n";
    (void)writeFileInPlace(Env::posix(), dir_ / "xdg-open", script, 0755);
    ::chmod((dir_ / "xdg-open").c_str(), 0755);
  }
  std::string log() const { return dir_ / "args.txt"; }
  // Waits for the fake to have run (it runs detached).
  std::string waitLog() {
    for (int i = 0; i < 500; ++i) {
      if (auto r = readFile(Env::posix(), log())) return *r;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "<not run>";
  }
  test::TempDir dir_;
  test::EnvGuard path_{"PATH", dir_.path() + ":/usr/bin:/bin"};
};

TEST(OpenBrowser, PassesTheUrlAsOneArgumentWithoutAShell) {
  FakeOpener fake;
  const std::string url = "http://localhost:8080/?a=1&b=$(touch pwned);x `y`";
  ASSERT_TRUE(openBrowser(url, Env::posix()).ok());
  EXPECT_EQ(fake.waitLog(), url + "\n");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(OpenBrowser, LaterOpensInTheBackground) {
  FakeOpener fake;
  openBrowserLater("http://localhost:8081/", Env::posix(), std::chrono::milliseconds(50));
  EXPECT_EQ(fake.waitLog(), "http://localhost:8081/\n");
}

TEST(OpenBrowser, FailsWhenXdgOpenIsMissing) {
  test::TempDir empty;
  test::EnvGuard path("PATH", empty.path());
  EXPECT_FALSE(openBrowser("http://localhost:1/", Env::posix()).ok());
}

TEST(OpenBrowser, StartsXdgOpenWithTheUrlAsItsOnlyArgument) {
  FaultEnv env;
  const std::string url = "http://localhost:8080/?a=1&b=$(x) y";
  ASSERT_TRUE(openBrowser(url, env));
  EXPECT_EQ(env.programs(), (std::vector<std::vector<std::string>>{{"xdg-open", url}}));
}

TEST(OpenBrowser, SaysWhenXdgOpenCannotBeStarted) {
  FaultEnv env;
  env.add({FaultEnv::Op::start, ENOENT});
  Status st = openBrowser("http://localhost:1/", env);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, ENOENT);
  EXPECT_EQ(st.error().text.rfind("xdg-open: ", 0), 0u) << st.error().text;
}

TEST(OpenBrowser, LaterWaitsItsDelayOnTheEnvsClock) {
  FaultEnv env;
  const int64_t start = env.clock().nowMs();
  openBrowserLater("http://localhost:8082/", env, std::chrono::milliseconds(400));
  // Waits for the background thread to have asked, not for time to pass.
  for (int i = 0; i < 1000 && env.programs().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(env.programs(), (std::vector<std::vector<std::string>>{{"xdg-open", "http://localhost:8082/"}}));
  EXPECT_EQ(env.clock().nowMs() - start, 400);
}

}  // namespace
}  // namespace talmora
