// The one-time login tokens of the QR codes, the devices that used the
// session and signing them all out: the token store on a manual clock, and
// the login routes of a real Server over loopback.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "service_fixture.h"
#include "talmora/app/config.h"
#include "talmora/service/devices.h"
#include "talmora/service/pair_tokens.h"
#include "talmora/service/server.h"
#include "talmora/util/json.h"

namespace talmora {
namespace {

using namespace std::chrono_literals;
using testing::ServiceFixture;
using Slot = PairTokens::Slot;

std::string code(const testing::RawReply& r) {
  auto v = parseJSON(r.body);
  return v && v->is_object() && v->contains("code") ? (*v)["code"].get<std::string>() : "";
}

TEST(PairTokens, AreRandom128BitBase64urlWords) {
  ManualClock clock;
  PairTokens p(clock);
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string t = p.current(Slot::console);
    EXPECT_TRUE(std::regex_match(t, std::regex("[A-Za-z0-9_-]{22}"))) << t;
    // 22 characters of base64url carry 132 bits; the last one holds 2 of them only.
    EXPECT_NE(std::string("AQgw").find(t.back()), std::string::npos) << t;
    EXPECT_EQ(p.current(Slot::console), t) << "the same until it is used";
    EXPECT_TRUE(p.redeem(t));
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(PairTokens, WorkOnceWithinTenMinutesAndTillRevoked) {
  ManualClock clock;
  PairTokens p(clock);
  struct Case {
    const char* what;
    std::chrono::milliseconds after;  // from the token's making to its use
    bool revoke;
    bool works;
  } cases[] = {
      {"at once", 0ms, false, true},
      {"a moment before ten minutes", PairTokens::kLifetime - 1ms, false, true},
      {"at ten minutes", PairTokens::kLifetime, false, false},
      {"an hour later", 1h, false, false},
      {"after the secret or PIN changed", 1s, true, false},
  };
  for (const Case& c : cases) {
    const std::string t = p.current(Slot::console);
    EXPECT_EQ(p.left(Slot::console), std::chrono::milliseconds(PairTokens::kLifetime)) << c.what;
    clock.advance(c.after);
    if (c.revoke) p.revokeAll();
    EXPECT_EQ(p.redeem(t), c.works) << c.what;
    EXPECT_FALSE(p.redeem(t)) << c.what << ": never twice";
    EXPECT_EQ(p.left(Slot::console), 0ms) << c.what;
    // A new one takes its place.
    const std::string next = p.current(Slot::console);
    EXPECT_NE(next, t) << c.what;
    EXPECT_TRUE(p.redeem(next)) << c.what;
  }
}

TEST(PairTokens, EachPlaceHasItsOwnAndOthersNeverWork) {
  ManualClock clock;
  PairTokens p(clock);
  const std::string console = p.current(Slot::console);
  const std::string terminal = p.current(Slot::terminal);
  EXPECT_NE(console, terminal);
  for (const std::string& bad : {std::string(), std::string("x"), console.substr(0, 21), console + "A",
                                std::string(22, 'A'), std::string(4096, 'z')})
    EXPECT_FALSE(p.redeem(bad)) << bad.substr(0, 30);
  EXPECT_TRUE(p.redeem(terminal));
  EXPECT_EQ(p.current(Slot::console), console) << "using one spends not the other";
  EXPECT_TRUE(p.redeem(console));
}

TEST(Devices, BrowserAndKindComeFromTheUserAgent) {
  struct Case {
    const char* ua;
    const char* kind;
    const char* browser;
  } cases[] = {
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 "
       "Mobile/15E148 Safari/604.1",
       "iPhone", "Safari"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/124.0 "
       "Mobile/15E148 Safari/604.1",
       "iPhone", "Chrome"},
      {"Mozilla/5.0 (Linux; Android 14; SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) SamsungBrowser/24.0 "
       "Chrome/117.0 Mobile Safari/537.36",
       "Android", "Samsung Internet"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 "
       "Safari/605.1.15",
       "Mac", "Safari"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14.4; rv:125.0) Gecko/20100101 Firefox/125.0", "Mac", "Firefox"},
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36 Edg/124.0",
       "Linux", "Edge"},
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36 OPR/109.0",
       "Linux", "Opera"},
      {"curl/8.0", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    DeviceList d;
    d.note("192.168.1.7", c.ua, 5);
    ASSERT_EQ(d.list().size(), 1u);
    EXPECT_EQ(d.list()[0].kind, c.kind) << c.ua;
    EXPECT_EQ(d.list()[0].browser, c.browser) << c.ua;
    EXPECT_EQ(browserName(c.ua), c.browser) << c.ua;
  }
}

TEST(Devices, OneBrowserAtOneAddressIsOneDeviceAndTheListIsBounded) {
  DeviceList d;
  d.note("10.0.0.2", "Firefox/1", 100);
  d.note("10.0.0.2", "Firefox/1", 300);
  d.note("10.0.0.2", "Firefox/1", 200);  // a request that took longer
  d.note("10.0.0.2", "Chrome/1", 150);
  d.note("10.0.0.3", "Firefox/1", 250);
  auto l = d.list();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].addr, "10.0.0.2");
  EXPECT_EQ(l[0].seenMs, 300) << "last seen first";
  EXPECT_EQ(l[1].addr, "10.0.0.3");
  EXPECT_EQ(l[2].browser, "Chrome");
  for (int i = 0; i < 100; ++i) d.note("10.1.0." + std::to_string(i), "x", 1000 + i);
  l = d.list();
  ASSERT_EQ(l.size(), DeviceList::kMax);
  EXPECT_EQ(l.front().seenMs, 1099);
  EXPECT_EQ(l.back().seenMs, 1099 - static_cast<int64_t>(DeviceList::kMax) + 1) << "the ones seen longest ago made room";
  d.clear();
  EXPECT_TRUE(d.list().empty());
}

// ---- The routes of a real Server ----

struct PairRoutes : ::testing::Test {
  testing::ConfigSandbox sandbox;
  ServiceFixture f;
  const std::vector<std::string> marker = {"X-Requested-With: xtransfer"};
  const std::string phoneUA = "User-Agent: Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 "
                              "(KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1";

  std::string pairToken() {
    auto r = f.host("POST", "/api/host/pair", marker);
    EXPECT_EQ(r.status, 200) << r.body;
    auto v = parseJSON(r.body);
    return v && v->contains("token") ? (*v)["token"].get<std::string>() : "";
  }
  testing::RawReply tokenLogin(const std::string& token, const std::string& source = "127.0.0.1") {
    return f.remote("POST", "/api/login", {"X-Requested-With: xtransfer", "Content-Type: application/json", phoneUA},
                    json{{"token", token}}.dump(), source);
  }
  static std::string cookieOf(const testing::RawReply& r) {
    const std::string c = r.header("Set-Cookie");
    return c.substr(0, c.find(';'));
  }
  json devices() { return json::parse(f.host("GET", "/api/host/devices").body); }
};

TEST_F(PairRoutes, TheTokenLogsInOnceExactlyAsThePinDoes) {
  const std::string t = pairToken();
  ASSERT_EQ(t.size(), 22u);
  EXPECT_EQ(pairToken(), t) << "the console asks again and again";
  auto byToken = tokenLogin(t);
  ASSERT_EQ(byToken.status, 200) << byToken.body;
  EXPECT_EQ(byToken.body, "{\"ok\":true}\n");
  auto byPin = f.login("123456");
  EXPECT_EQ(byToken.header("Set-Cookie"), byPin.header("Set-Cookie")) << "the same session cookie";
  EXPECT_EQ(f.remote("GET", "/api/files", {"Cookie: " + cookieOf(byToken)}).status, 200);

  // Used: refused with its own sentence in the page's language, and a new one is offered.
  auto again = tokenLogin(t);
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(code(again), "pair_expired");
  EXPECT_TRUE(again.header("Set-Cookie").empty());
  auto ru = f.remote("POST", "/api/login", {"X-Requested-With: xtransfer", "X-Lang: ru"}, json{{"token", t}}.dump());
  EXPECT_EQ(json::parse(ru.body)["error"], "Этот код уже использован или устарел. Введите PIN-код, который показан на компьютере.");
  EXPECT_NE(pairToken(), t);
}

TEST_F(PairRoutes, AnExpiredTokenFallsBackToThePin) {
  const std::string t = pairToken();
  f.clock.advance(PairTokens::kLifetime);
  auto r = tokenLogin(t);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(json::parse(r.body)["error"], "This code was already used or is out of date. Enter the PIN shown on the computer.");
  EXPECT_EQ(f.login("123456").status, 200) << "the PIN path as it was";
}

TEST_F(PairRoutes, WrongTokensCountTowardsTheLockOutLikeWrongPins) {
  // Four wrong tokens and a wrong PIN: the fifth wrong guess locks the address.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tokenLogin("AAAAAAAAAAAAAAAAAAAAAA").status, 403) << i;
  EXPECT_EQ(f.login("000000").status, 403);
  const std::string t = pairToken();
  auto locked = tokenLogin(t);
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(code(locked), "too_many");
  EXPECT_EQ(tokenLogin(t, "127.0.0.3").status, 200) << "another address, and the token was not spent";
  // A body that is neither is malformed, as before, and counts for nothing.
  for (const std::string body : {"{\"token\":5}", "{\"pin\":5,\"token\":5}", "{}"}) {
    auto r = f.remote("POST", "/api/login", marker, body, "127.0.0.4");
    EXPECT_EQ(r.status, 400) << body;
  }
  EXPECT_LE(f.server->lockedFor("127.0.0.4"), std::chrono::steady_clock::duration::zero());
}

TEST_F(PairRoutes, TheTokenIsTheHostsOnly) {
  EXPECT_EQ(f.remote("POST", "/api/host/pair", marker).status, 403);
  EXPECT_EQ(f.host("GET", "/api/host/pair").status, 403) << "a POST with the marker, as the other host helpers";
  EXPECT_EQ(f.remote("GET", "/api/host/devices").status, 403);
  EXPECT_EQ(f.remote("POST", "/api/host/devices/signout", marker).status, 403);
  EXPECT_EQ(f.host("POST", "/api/host/devices/signout").status, 403);
}

TEST_F(PairRoutes, DevicesListsWhoUsedTheSessionAndSignOutAllEndsEveryCookie) {
  EXPECT_EQ(devices()["devices"], json::array());
  auto in = tokenLogin(pairToken(), "127.0.0.5");
  ASSERT_EQ(in.status, 200);
  const std::string cookie = "Cookie: " + cookieOf(in);
  json d = devices();
  ASSERT_EQ(d["devices"].size(), 1u) << d.dump();
  EXPECT_EQ(d["devices"][0], (json{{"addr", "127.0.0.5"}, {"browser", "Safari"}, {"kind", "iPhone"}, {"seen", f.clock.nowMs()}}));
  EXPECT_EQ(d["now"], f.clock.nowMs());
  f.clock.advance(5s);
  EXPECT_EQ(f.remote("GET", "/api/files", {cookie, phoneUA}, "", "127.0.0.5").status, 200);
  EXPECT_EQ(devices()["devices"][0]["seen"], f.clock.nowMs()) << "last seen moves with each request";
  EXPECT_EQ(f.host("GET", "/api/files").status, 200);
  EXPECT_EQ(devices()["devices"].size(), 1u) << "the host is no device";

  const std::string unused = pairToken();
  const std::string secretBefore = testing::testConfig().Secret;
  auto out = f.host("POST", "/api/host/devices/signout", marker);
  ASSERT_EQ(out.status, 200) << out.body;
  EXPECT_EQ(f.remote("GET", "/api/files", {cookie}, "", "127.0.0.5").status, 401) << "the old cookie is gone";
  EXPECT_EQ(devices()["devices"], json::array());
  EXPECT_EQ(f.host("GET", "/api/files").status, 200) << "the host stays in";
  EXPECT_EQ(tokenLogin(unused).status, 403) << "tokens shown before go too";
  // The new secret is saved, so the old cookies stay dead after a restart.
  const Config saved = loadConfig(f.env);
  EXPECT_NE(saved.Secret, secretBefore);
  EXPECT_EQ(saved.Secret.size(), 64u);
  EXPECT_EQ(f.server->token(), sessionToken(saved));
  // And a device logs in again with the PIN.
  auto back = f.login("123456");
  EXPECT_EQ(back.status, 200);
  EXPECT_EQ(cookieOf(back), "gladorvik=" + sessionToken(saved));
}

// A sign-out whose new secret cannot be saved would hold only until the next
// start: it is refused whole, and the devices stay signed in.
TEST_F(PairRoutes, ASignOutThatCannotBeSavedChangesNothing) {
  auto in = f.login("123456");
  ASSERT_EQ(in.status, 200);
  const std::string cookie = "Cookie: " + cookieOf(in);
  const std::string tokenBefore = f.server->token();
  f.env.add({FaultEnv::Op::rename, EIO, 1, 1, "config.json"});
  auto out = f.host("POST", "/api/host/devices/signout", marker);
  EXPECT_EQ(out.status, 500);
  EXPECT_EQ(json::parse(out.body)["code"], "disk_error");
  EXPECT_EQ(f.server->token(), tokenBefore);
  auto still = f.remote("GET", "/api/files", {cookie}, "", "127.0.0.5");
  EXPECT_EQ(still.status, 200) << still.body;
}

}  // namespace
}  // namespace talmora
