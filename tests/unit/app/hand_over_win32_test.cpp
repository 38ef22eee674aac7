#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "talmora/app/browser.h"
#include "talmora/app/startup.h"
#include "talmora/testing/fault_env.h"
#include "talmora/util/fs.h"
#include "test_support.h"

// The second start's hand-over on Windows: the paths reach the running
// instance over the Winsock client, the outcome is printed, and without
// paths its page opens through the URL protocol handler.
namespace talmora {
namespace {

// Runs f with stdout sent to a file and returns what it printed, line ends
// as the program meant them (the C runtime writes "\r\n" to a file).
template <typename F>
std::string captureStdout(F f) {
  test::TempDir dir;
  const std::string path = dir / "out.txt";
  std::fflush(stdout);
  const int saved = _dup(1);
  const int o = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC, 0600);
  _dup2(o, 1);
  _close(o);
  f();
  std::fflush(stdout);
  _dup2(saved, 1);
  _close(saved);
  auto out = readFile(Env::win32(), path);
  std::string plain;
  for (char c : out ? *out : std::string())
    if (c != '\r') plain += c;
  return plain;
}

TEST(HandOver, WithPathsReportsWhatTheRunningInstanceAdded) {
  test::CannedServer srv(0, test::CannedServer::http(200, "{\"added\":1,\"errors\":[\"C:\\\\no\\\\such\"]}"));
  ASSERT_TRUE(srv.ok());
  test::LangGuard g("ru");
  FaultEnv env(Env::win32());
  const int64_t start = env.clock().nowMs();
  int rc = -1;
  const std::string out = captureStdout([&] { rc = handOver(srv.port(), {"C:\\Users\\u\\a b.txt", "C:\\no\\such"}, env); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out,
            "\n  Программа Talmora Transfer уже запущена — добавляю файлы для Mac…\n"
            "  Готово: 1 файл теперь виден на Mac — в разделе «С компьютера».\n"
            "  Не удалось открыть: C:\\no\\such\n");
  EXPECT_EQ(env.clock().nowMs() - start, 6000) << "errors are shown longer";
  ASSERT_EQ(srv.requests().size(), 1u);
  EXPECT_NE(srv.requests()[0].find("{\"paths\":[\"C:\\\\Users\\\\u\\\\a b.txt\",\"C:\\\\no\\\\such\"]}"),
            std::string::npos)
      << srv.requests()[0];
}

TEST(HandOver, WithoutPathsOpensTheRunningInstancesPage) {
  FaultEnv env(Env::win32());
  test::LangGuard g("en");
  const std::string out = captureStdout([&] { EXPECT_EQ(handOver(8093, {}, env), 0); });
  EXPECT_EQ(out, "  Talmora Transfer is already running — opening its window in the browser.\n");
  EXPECT_EQ(env.programs(), (std::vector<std::vector<std::string>>{browserCommand("http://localhost:8093/")}));
}

TEST(HandOver, ANoOneListeningIsAFailureShownLonger) {
  int closedPort = 0;
  {
    test::CannedServer gone(0, "");
    closedPort = gone.port();
  }
  test::LangGuard g("en");
  FaultEnv env(Env::win32());
  const int64_t start = env.clock().nowMs();
  const std::string out = captureStdout([&] { EXPECT_EQ(handOver(closedPort, {"C:\\a"}, env), 0); });
  EXPECT_NE(out.find("  That didn't work: couldn't connect to 127.0.0.1:" + std::to_string(closedPort)),
            std::string::npos)
      << out;
  EXPECT_EQ(env.clock().nowMs() - start, 6000);
}

}  // namespace
}  // namespace talmora
