#include <gtest/gtest.h>

#include "service_fixture.h"
#include "talmora/app/console.h"
#include "talmora/app/globals.h"
#include "talmora/service/server.h"
#include "talmora/util/json.h"

namespace talmora {
namespace {

using namespace std::chrono_literals;
using testing::ServiceFixture;
using Dur = std::chrono::steady_clock::duration;

std::string code(const testing::RawReply& r) {
  auto v = parseJSON(r.body);
  return v && v->is_object() && v->contains("code") ? (*v)["code"].get<std::string>() : "";
}

TEST(Lockout, DoublesFromTheFifthWrongPinUpToFifteenMinutes) {
  testing::ConfigSandbox env;
  testing::TempFolder dir;
  ManualClock clock;
  auto s = newServer(dir.path, 8080, testing::testConfig(), clock);
  ASSERT_TRUE(s);
  Server& srv = **s;
  EXPECT_EQ(srv.lockedFor("10.0.0.1"), Dur::zero());
  for (int i = 0; i < 4; ++i) {
    srv.registerFail("10.0.0.1");
    EXPECT_LE(srv.lockedFor("10.0.0.1"), Dur::zero()) << "after " << i + 1;
  }
  // The lock-out after wrong PIN 5, 6, ...; each waited out before the next.
  const std::chrono::seconds want[] = {30s, 60s, 120s, 240s, 480s, 900s, 900s, 900s};
  for (auto w : want) {
    srv.registerFail("10.0.0.1");
    EXPECT_EQ(srv.lockedFor("10.0.0.1"), Dur(w));
    clock.advance(w);
    EXPECT_EQ(srv.lockedFor("10.0.0.1"), Dur::zero());
  }
  EXPECT_EQ(srv.lockedFor("10.0.0.2"), Dur::zero());  // per address
}

TEST(Lockout, FifthWrongPinLocksAndEvenTheRightPinWaits) {
  testing::ConfigSandbox env;
  ServiceFixture f;
  ASSERT_TRUE(f.server);
  for (int i = 0; i < 5; ++i) {
    auto r = f.login("000000");
    EXPECT_EQ(r.status, 403) << i;
    EXPECT_EQ(code(r), "bad_pin");
  }
  f.clock.advance(1ms);
  auto locked = f.login("123456");
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.body, "{\"error\":\"Too many wrong attempts. Wait 30 s.\",\"code\":\"too_many\",\"args\":[\"30\"]}\n");
  EXPECT_TRUE(locked.header("Set-Cookie").empty());
  // The remaining whole seconds plus one.
  f.clock.advance(19'499ms);
  auto later = f.remote("POST", "/api/login", {"X-Requested-With: xtransfer", "X-Lang: ru"}, "not even json");
  EXPECT_EQ(later.status, 429);
  EXPECT_EQ(later.body, "{\"error\":\"Слишком много неверных попыток. Подождите 11 сек.\",\"code\":\"too_many\",\"args\":[\"11\"]}\n");
  // Another address is not affected; two clients of one address share it.
  EXPECT_EQ(f.login("123456", "127.0.0.3").status, 200);
  EXPECT_EQ(f.login("123456", "127.0.0.1").status, 429);

  // Waited out: the next wrong PIN locks at once, for twice as long.
  f.clock.advance(10'500ms);
  EXPECT_EQ(f.login("111111").status, 403);
  EXPECT_EQ(f.server->lockedFor("127.0.0.1"), Dur(60s));
  f.clock.advance(60s);
  EXPECT_EQ(f.login("123456").status, 200);
  // A good login clears the count: four more wrong PINs stay unlocked.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f.login("222222").status, 403);
  EXPECT_LE(f.server->lockedFor("127.0.0.1"), Dur::zero());
}

TEST(Login, MalformedBodiesAreRefusedWithoutCounting) {
  testing::ConfigSandbox env;
  ServiceFixture f;
  ASSERT_TRUE(f.server);
  const std::string bodies[] = {
      "",
      "pin=123456",
      "[]",
      "null",
      "\"123456\"",
      "{}",
      "{\"pin\":123456}",
      "{\"pin\":null}",
      "{\"PIN\":\"123456\"}",
      "{\"pin\":\"123456\"} trailing",
      "{\"pin\":\"123456\",\"pad\":\"" + std::string(4100, 'x') + "\"}",  // over 4096 bytes
  };
  for (const auto& b : bodies) {
    auto r = f.remote("POST", "/api/login", {"X-Requested-With: xtransfer"}, b);
    EXPECT_EQ(r.status, 400) << b.substr(0, 40);
    EXPECT_EQ(code(r), "bad_request") << b.substr(0, 40);
  }
  EXPECT_EQ(f.server->lockedFor("127.0.0.1"), Dur::zero());
  // Fewer than 4096 bytes with the pin is fine.
  auto ok = f.remote("POST", "/api/login", {"X-Requested-With: xtransfer"},
                     "{\"pad\":\"" + std::string(4000, 'x') + "\",\"pin\":\"123456\"}");
  EXPECT_EQ(ok.status, 200);
}

TEST(Login, RightPinSetsTheSessionCookieAndReportsTheDevice) {
  testing::ConfigSandbox env;
  ServiceFixture f;
  ASSERT_TRUE(f.server);
  while (consoleLines.tryPop()) {
  }
  const std::string accepted[] = {"123456", "12 34 56", "123-456", "１123456"};  // non-ASCII digits drop out
  for (const auto& pin : accepted) {
    auto r = f.login(pin);
    EXPECT_EQ(r.status, 200) << pin;
    EXPECT_EQ(r.body, "{\"ok\":true}\n");
    EXPECT_EQ(r.header("Set-Cookie"),
              "gladorvik=" + f.server->token() + "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict");
  }
  auto line = consoleLines.tryPop();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "  Device connected: 127.0.0.1");
  for (std::string wrong : {"12345", "1234567", "654321", "", "abcdef"}) {
    auto r = f.login(wrong);
    EXPECT_EQ(r.status, 403) << wrong;
    EXPECT_TRUE(r.header("Set-Cookie").empty());
  }
}

TEST(Whoami, TellsEachClientWhatItIs) {
  testing::ConfigSandbox env;
  ServiceFixture f;
  ASSERT_TRUE(f.server);
  auto remote = f.remote("GET", "/api/whoami");
  auto withCookie = f.remote("GET", "/api/whoami", {"Cookie: gladorvik=" + f.server->token()});
  auto host = f.host("POST", "/api/whoami");
  auto name = ordered_json(f.server->hostname()).dump();
  EXPECT_EQ(remote.status, 200);
  EXPECT_EQ(remote.body, "{\"authed\":false,\"host\":false,\"name\":" + name + ",\"v\":\"" + std::string(kVersion) + "\"}\n");
  EXPECT_EQ(withCookie.body, "{\"authed\":true,\"host\":false,\"name\":" + name + ",\"v\":\"" + std::string(kVersion) + "\"}\n");
  EXPECT_EQ(host.body, "{\"authed\":true,\"host\":true,\"name\":" + name + ",\"v\":\"" + std::string(kVersion) + "\"}\n");
}

}  // namespace
}  // namespace talmora
