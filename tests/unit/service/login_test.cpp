#include <gtest/gtest.h>
#include <poll.h>

#include <variant>

#include "service_fixture.h"
#include "talmora/service/lockout.h"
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
  FaultEnv fenv;
  ManualClock& clock = fenv.manualClock();
  auto s = newServer(dir.path, 8080, testing::testConfig(), fenv, testing::nullPlatform(fenv));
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

TEST(Lockout, GuessesInFlightCountAgainstTheLockOut) {
  ManualClock clock;
  Lockout l(clock);
  auto waitOf = [](const std::variant<Lockout::Guess, Lockout::duration>& a) {
    return std::holds_alternative<Lockout::duration>(a) ? std::get<Lockout::duration>(a) : Dur::zero();
  };
  std::vector<Lockout::Guess> held;
  for (int i = 0; i < 5; ++i) {
    auto a = l.admit("10.0.0.1");
    ASSERT_TRUE(std::holds_alternative<Lockout::Guess>(a)) << i;
    held.push_back(std::move(std::get<Lockout::Guess>(a)));
  }
  // Five undecided guesses are all an address gets before its first lock-out.
  EXPECT_EQ(waitOf(l.admit("10.0.0.1")), Dur(30s));
  EXPECT_TRUE(std::holds_alternative<Lockout::Guess>(l.admit("10.0.0.2")));
  // A guess whose body could not be read gives its slot back uncounted.
  held.pop_back();
  {
    auto again = l.admit("10.0.0.1");
    ASSERT_TRUE(std::holds_alternative<Lockout::Guess>(again));
    held.push_back(std::move(std::get<Lockout::Guess>(again)));
  }
  for (auto& g : held) g.wrong();
  held.clear();
  EXPECT_EQ(l.lockedFor("10.0.0.1"), Dur(30s));
  EXPECT_EQ(waitOf(l.admit("10.0.0.1")), Dur(30s));

  // After a lock-out one guess is checked at a time, whatever waits behind it.
  clock.advance(30s);
  auto one = l.admit("10.0.0.1");
  ASSERT_TRUE(std::holds_alternative<Lockout::Guess>(one));
  EXPECT_EQ(waitOf(l.admit("10.0.0.1")), Dur(60s));
  std::get<Lockout::Guess>(one).wrong();
  EXPECT_EQ(l.lockedFor("10.0.0.1"), Dur(60s));

  // A right PIN starts the address afresh: five guesses again.
  clock.advance(60s);
  auto right = l.admit("10.0.0.1");
  ASSERT_TRUE(std::holds_alternative<Lockout::Guess>(right));
  std::get<Lockout::Guess>(right).right();
  for (int i = 0; i < 5; ++i) {
    auto a = l.admit("10.0.0.1");
    ASSERT_TRUE(std::holds_alternative<Lockout::Guess>(a)) << i;
    held.push_back(std::move(std::get<Lockout::Guess>(a)));
  }
  EXPECT_GT(waitOf(l.admit("10.0.0.1")), Dur::zero());
}

// A login whose head goes out at once and whose body only when told, as an
// attacker would send guesses so that all are in flight together.
class SplitLogin {
 public:
  SplitLogin(int port, const std::string& pin) : body_("{\"pin\":\"" + pin + "\"}") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    std::string head = "POST /api/login HTTP/1.1\r\nHost: 127.0.0.2:" + std::to_string(port) +
                       "\r\nX-Requested-With: xtransfer\r\nContent-Type: application/json\r\n"
                       "Connection: close\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n";
    sent_ = ::send(fd_, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size());
  }
  ~SplitLogin() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool sent() const { return sent_; }
  int fd() const { return fd_; }
  bool sendBody() { return ::send(fd_, body_.data(), body_.size(), MSG_NOSIGNAL) == ssize_t(body_.size()); }
  // The status of the answer (0 when none came): reads the head, then as
  // many body bytes as it declares.
  int status() {
    std::string got;
    char buf[4096];
    for (;;) {
      size_t end = got.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t cl = got.find("Content-Length: ");
        size_t want = cl < end ? std::stoul(got.substr(cl + 16)) : 0;
        if (got.size() >= end + 4 + want) break;
      }
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    body = got.substr(std::min(got.size(), got.find("\r\n\r\n") + 4));
    return got.size() >= 12 ? std::atoi(got.substr(9, 3).c_str()) : 0;
  }
  std::string body;

 private:
  int fd_ = -1;
  bool sent_ = false;
  std::string body_;
};

// 100 guesses in flight at once are still only five checked guesses: the
// rest are refused at once, and so is the right PIN among them.
TEST(Lockout, ParallelGuessesGetNoMoreChecksThanOneAfterAnother) {
  testing::ConfigSandbox env;
  ServiceFixture f;
  ASSERT_TRUE(f.server);
  std::vector<std::unique_ptr<SplitLogin>> guesses;
  for (int i = 0; i < 100; ++i) {
    guesses.push_back(std::make_unique<SplitLogin>(f.port, "000000"));
    ASSERT_TRUE(guesses.back()->sent()) << i;
  }
  // The refused ones answer without their bodies; wait for 95 answers (the
  // bound only keeps a broken build from hanging).
  std::vector<bool> answered(guesses.size());
  size_t n429 = 0;
  auto giveUp = std::chrono::steady_clock::now() + 60s;
  while (n429 < 95 && std::chrono::steady_clock::now() < giveUp) {
    std::vector<pollfd> fds;
    for (size_t i = 0; i < guesses.size(); ++i) fds.push_back({answered[i] ? -1 : guesses[i]->fd(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (answered[i] || !(fds[i].revents & POLLIN)) continue;
      answered[i] = true;
      EXPECT_EQ(guesses[i]->status(), 429) << i;
      EXPECT_EQ(code(testing::RawReply{0, {}, guesses[i]->body}), "too_many");
      ++n429;
    }
  }
  ASSERT_EQ(n429, 95u);
  // The budget is spent while five guesses are still in flight: the right
  // PIN is not even looked at.
  auto right = f.login("123456");
  EXPECT_EQ(right.status, 429);
  EXPECT_TRUE(right.header("Set-Cookie").empty());

  for (size_t i = 0; i < guesses.size(); ++i) {
    if (answered[i]) continue;
    ASSERT_TRUE(guesses[i]->sendBody());
    EXPECT_EQ(guesses[i]->status(), 403) << i;
    EXPECT_EQ(code(testing::RawReply{0, {}, guesses[i]->body}), "bad_pin");
  }
  // Those five were wrong: the address is locked out, right PIN or not.
  EXPECT_EQ(f.server->lockedFor("127.0.0.1"), Dur(30s));
  EXPECT_EQ(f.login("123456").status, 429);
  f.clock.advance(30s);
  EXPECT_EQ(f.login("123456").status, 200);
}

}  // namespace
}  // namespace talmora
