#include "talmora/app/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "talmora/app/globals.h"
#include "talmora/testing/fault_env.h"
#include "talmora/util/fs.h"
#include "test_support.h"

namespace talmora {
namespace {

std::string rule() {
  std::string r = "  ";
  for (int i = 0; i < 62; ++i) r += "─";
  return r + "\n";
}

std::vector<addrInfo> oneAddr() {
  return rankAddrs({Adapter{"Wi-Fi", true, false, {"192.168.1.20"}}}, 8080);
}

TEST(Banner, PrintsEveryLineInEnglish) {
  test::LangGuard g("en");
  std::string oldOutbox = outboxName;
  outboxName = "To Mac";
  std::string b = bannerText(oneAddr(), "123456", "/home/u/Downloads/Talmora Transfer", 8080);
  outboxName = oldOutbox;
  EXPECT_EQ(b, "\n" + rule() +
                   "   Talmora Transfer " + std::string(kVersion) + " — file transfer with your Mac\n" + rule() +
                   "\n"
                   "   On the Mac, open Safari or Chrome and type this address:\n"
                   "\n"
                   "      http://192.168.1.20:8080      Wi-Fi, Wi-Fi / shared network\n"
                   "\n"
                   "   PIN:  123 456\n"
                   "\n"
                   "   Files from the Mac are saved to:\n"
                   "      /home/u/Downloads/Talmora Transfer\n"
                   "\n"
                   "   To send files to the Mac, drag them into the Talmora Transfer window\n"
                   "   in the browser, or put them into the “To Mac” folder.\n"
                   "   The window on this computer: http://localhost:8080/\n"
                   "\n"
                   "   Keep this window open while files are transferring.\n"
                   "   Closing it shuts the program down.\n" +
                   rule() + "\n");
}

TEST(Banner, PrintsRussianTextAndTheMigrationLines) {
  test::LangGuard g("ru");
  std::string oldOutbox = outboxName;
  outboxName = "Для Mac";
  migrated = true;
  std::string b = bannerText({}, "12345", "/d", 8091);
  migrated = false;
  outboxName = oldOutbox;
  EXPECT_EQ(b, "\n" + rule() +
                   "   Talmora Transfer " + std::string(kVersion) + " — обмен файлами с Mac\n" + rule() +
                   "\n"
                   "   На Mac откройте Safari или Chrome и введите адрес:\n"
                   "\n"
                   "      (пока нет — компьютер не подключён ни к одной сети)\n"
                   "      Подключите Wi-Fi или соедините компьютеры кабелем —\n"
                   "      адрес появится здесь и в окне браузера.\n"
                   "\n"
                   "   PIN-код:  12345\n"
                   "\n"
                   "   Файлы с Mac сохраняются в папку:\n"
                   "      /d\n"
                   "\n"
                   "   Чтобы отправить файлы на Mac, перетащите их в окно Talmora Transfer\n"
                   "   в браузере или положите в папку «Для Mac».\n"
                   "   Окно программы на этом компьютере: http://localhost:8091/\n"
                   "\n"
                   "   Не закрывайте это окно, пока идёт передача.\n"
                   "   Закроете окно — программа выключится.\n"
                   "\n"
                   "   Настройки «Гладорвика» перенесены: PIN-код прежний,\n"
                   "   уже подключённые Mac вводить его заново не нужно.\n" +
                   rule() + "\n");
}

TEST(GroupPIN, GroupsOnlySixDigitPins) {
  EXPECT_EQ(groupPIN("123456"), "123 456");
  EXPECT_EQ(groupPIN("012345"), "012 345");
  EXPECT_EQ(groupPIN("12345"), "12345");
  EXPECT_EQ(groupPIN("1234567"), "1234567");
  EXPECT_EQ(groupPIN("87654321"), "87654321");
}

TEST(Fatal, PrintsTheErrorBlockWaitsForALineAndExitsWithOne) {
  test::TempDir dir;
  const std::string out = dir / "out.txt";
  const std::string in = dir / "in.txt";
  ASSERT_TRUE(writeFileInPlace(Env::posix(), in, "\nmore input\n"));
  EXPECT_EXIT(
      {
        uiLang = "ru";
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int i = ::open(in.c_str(), O_RDONLY);
        ::dup2(o, 1);
        ::dup2(i, 0);
        fatal("не удалось открыть порт 8080: занято");
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(*readFile(Env::posix(), out), "\n  ОШИБКА: не удалось открыть порт 8080: занято\n\n  Нажмите Enter, чтобы закрыть окно.\n");
  test::LangGuard g("en");
  EXPECT_EQ(fatalText("the PIN must be 4–8 digits"),
            "\n  ERROR: the PIN must be 4–8 digits\n\n  Press Enter to close this window.\n");
}

TEST(Fatal, EndsAlsoWhenInputIsAlreadyClosed) {
  EXPECT_EXIT(
      {
        int n = ::open("/dev/null", O_RDWR);
        ::dup2(n, 0);
        ::dup2(n, 1);
        fatal("x");
      },
      ::testing::ExitedWithCode(1), "");
}

TEST(OpenServicePort, TakesTheFirstPortThatOpensAndNamesTheFirstOnFailure) {
  std::vector<int> tried;
  auto busyBelow = [&](int free) {
    return [&tried, free](int p) -> Status {
      tried.push_back(p);
      if (p < free) return Error{"bind: address in use " + std::to_string(p), "", 98};
      return {};
    };
  };
  auto r = openServicePort(8080, busyBelow(8083));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 8083);
  EXPECT_EQ(tried, (std::vector<int>{8080, 8081, 8082, 8083}));

  tried.clear();
  test::LangGuard g("en");
  auto none = openServicePort(8080, busyBelow(9000));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(tried.size(), 20u);
  EXPECT_EQ(tried.back(), 8099);
  EXPECT_EQ(none.error().text, "couldn't open port 8080: bind: address in use 8099");
  test::LangGuard ru("ru");
  EXPECT_EQ(openServicePort(8080, busyBelow(9000)).error().text,
            "не удалось открыть порт 8080: bind: address in use 8099");
}

TEST(OpenServicePortAfterUpdate, WaitsForThePortTheOldInstanceHolds) {
  FaultEnv env;
  const int64_t start = env.clock().nowMs();
  int calls = 0;
  auto freeAfterThree = [&](int p) -> Status {
    if (p != 8090) return Error{"wrong port"};
    return ++calls < 4 ? Status(Error{"busy"}) : Status();
  };
  auto r = openServicePortAfterUpdate(8090, freeAfterThree, env, std::chrono::seconds(15));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 8090);
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(env.clock().nowMs() - start, 600) << "three waits of 200 ms";

  // Still taken when the wait is over: the normal search from that port.
  int tries = 0;
  auto neverFree = [&](int p) -> Status {
    if (p == 8090) ++tries;
    return p == 8090 ? Status(Error{"busy"}) : Status();
  };
  auto fb = openServicePortAfterUpdate(8090, neverFree, env, std::chrono::milliseconds(300));
  ASSERT_TRUE(fb.ok());
  EXPECT_EQ(*fb, 8091);
  EXPECT_EQ(tries, 3) << "at 0 and 200 ms, then once more in the normal search";
  EXPECT_EQ(env.clock().nowMs() - start, 800);
}

TEST(ConsoleTitle, FollowsTheSettingsLanguage) {
  EXPECT_EQ(consoleTitle("ru"), "Talmora Transfer — обмен файлами с Mac");
  EXPECT_EQ(consoleTitle("en"), "Talmora Transfer — file transfer with your Mac");
}

}  // namespace
}  // namespace talmora

namespace talmora {
namespace {

// Runs f with stdout sent to a file and returns what it printed.
template <typename F>
std::string captureStdout(F f) {
  test::TempDir dir;
  const std::string path = dir / "out.txt";
  std::fflush(stdout);
  int saved = ::dup(1);
  int o = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(o, 1);
  ::close(o);
  f();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  auto r = readFile(Env::posix(), path);
  return r ? *r : std::string();
}

TEST(HandOver, WithoutPathsOpensTheRunningInstancesPage) {
  FaultEnv env;
  const int64_t start = env.clock().nowMs();
  test::LangGuard g("en");
  int rc = -1;
  std::string out = captureStdout([&] { rc = handOver(8093, {}, env); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "  Talmora Transfer is already running — opening its window in the browser.\n");
  EXPECT_EQ(env.programs(), (std::vector<std::vector<std::string>>{{"xdg-open", "http://localhost:8093/"}}));
  EXPECT_EQ(env.clock().nowMs() - start, 2000) << "the pause that lets the message be read";
}

TEST(HandOver, WithPathsReportsWhatTheRunningInstanceAdded) {
  test::CannedServer srv(0, test::CannedServer::http(200, "{\"added\":2,\"errors\":[]}"));
  ASSERT_TRUE(srv.ok());
  test::LangGuard g("ru");
  FaultEnv env;
  const int64_t start = env.clock().nowMs();
  int rc = -1;
  std::string out = captureStdout([&] { rc = handOver(srv.port(), {"/a", "/b"}, env); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out,
            "\n  Программа Talmora Transfer уже запущена — добавляю файлы для Mac…\n"
            "  Готово: 2 файла теперь видно на Mac — в разделе «С компьютера».\n");
  EXPECT_EQ(env.clock().nowMs() - start, 2500);
}

TEST(HandOver, AFailedHandOverIsShownLonger) {
  test::CannedServer srv(0, test::CannedServer::http(503, "{\"error\":\"busy\"}"));
  ASSERT_TRUE(srv.ok());
  test::LangGuard g("en");
  FaultEnv env;
  const int64_t start = env.clock().nowMs();
  std::string out = captureStdout([&] { EXPECT_EQ(handOver(srv.port(), {"/a"}, env), 0); });
  EXPECT_NE(out.find("  That didn't work: busy\n"), std::string::npos) << out;
  EXPECT_EQ(env.clock().nowMs() - start, 6000);
}

}  // namespace
}  // namespace talmora
