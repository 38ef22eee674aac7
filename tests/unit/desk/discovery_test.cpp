#include "talmora/desk/discovery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>

namespace talmora::desk {
namespace {

// A UDP client with its own ephemeral port, sending from a loopback address
// (the one the kernel picks when none is given).
struct Client {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  Client() = default;
  explicit Client(const char* source) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, source, &a.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~Client() { ::close(fd); }
  void sendTo(uint16_t port, std::string_view data) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    ASSERT_EQ(::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
              static_cast<ssize_t>(data.size()));
  }
  // The next datagram within waitMs, or nullopt.
  std::optional<std::string> recv(int waitMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return std::nullopt;
    char buf[2048];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
  }
};

struct Responder {
  std::stop_source stop;
  std::promise<uint16_t> bound;
  std::future<Error> done;
  uint16_t port = 0;
  explicit Responder(uint16_t want = 0, std::string name = "desk-pc", int tcpPort = 8077,
                     const Clock& clock = systemClock()) {
    auto f = bound.get_future();
    done = std::async(std::launch::async, [this, want, name, tcpPort, &clock, tok = stop.get_token()] {
      return ServeDiscovery(want, name, tcpPort, tok, [this](uint16_t p) { bound.set_value(p); }, clock);
    });
    port = f.get();
  }
  ~Responder() {
    stop.request_stop();
    done.wait();
  }
};

TEST(Discovery, ReplyPayloadIsCompactJsonInKeyOrder) {
  EXPECT_EQ(replyPayload("pc-1", 8077), R"({"m":"TALMORA-ONEDESK-HERE","name":"pc-1","port":8077})");
  EXPECT_EQ(replyPayload("a&b", 1), R"({"m":"TALMORA-ONEDESK-HERE","name":"a\u0026b","port":1})");
}

TEST(Discovery, AnswersOnlyTheExactRequestOncePerDatagram) {
  Responder r(0, "desk-pc", 9123);
  Client c;
  const std::string req(kDiscoverRequest);
  for (std::string_view junk : {req + "\n", req.substr(0, 26), "x" + req, std::string("hello")})
    c.sendTo(r.port, junk);
  c.sendTo(r.port, req);
  c.sendTo(r.port, std::string(1500, 'A') + req);  // cut to the buffer, never matches
  c.sendTo(r.port, req);
  auto want = replyPayload("desk-pc", 9123);
  EXPECT_EQ(c.recv(5000), want);
  EXPECT_EQ(c.recv(5000), want);
  EXPECT_EQ(c.recv(200), std::nullopt);
}

TEST(Discovery, AnswersEachSenderAtItsOwnPort) {
  Responder r;
  Client a, b;
  a.sendTo(r.port, kDiscoverRequest);
  b.sendTo(r.port, kDiscoverRequest);
  EXPECT_TRUE(a.recv(5000).has_value());
  EXPECT_TRUE(b.recv(5000).has_value());
  EXPECT_EQ(a.recv(100), std::nullopt);
}

TEST(Discovery, AnswersEachAddressAFewTimesASecond) {
  ManualClock clock;
  Responder r(0, "desk-pc", 8077, clock);
  Client flood("127.0.0.2"), other("127.0.0.3");
  for (int i = 0; i < 50; i++) flood.sendTo(r.port, kDiscoverRequest);
  other.sendTo(r.port, kDiscoverRequest);
  // The other address's answer comes after every answer to the flood.
  EXPECT_TRUE(other.recv(5000).has_value()) << "another address still gets its answer";
  int answers = 0;
  while (flood.recv(0)) answers++;
  EXPECT_EQ(answers, 4) << "the burst and no more";
  clock.advance(std::chrono::milliseconds(250));
  flood.sendTo(r.port, kDiscoverRequest);
  EXPECT_TRUE(flood.recv(5000).has_value()) << "a quarter of a second earns one answer back";
}

TEST(AnswerLimiter, TokenBucketPerAddress) {
  ManualClock clock;
  AnswerLimiter l({.perSecond = 4, .burst = 4, .maxAddresses = 8}, clock);
  const uint32_t a = 0x0a000001, b = 0x0a000002;
  for (int i = 0; i < 4; i++) EXPECT_TRUE(l.allow(a)) << i;
  EXPECT_FALSE(l.allow(a));
  EXPECT_TRUE(l.allow(b));
  clock.advance(std::chrono::milliseconds(249));
  EXPECT_FALSE(l.allow(a)) << "not quite one token yet";
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(l.allow(a));
  EXPECT_FALSE(l.allow(a));
  clock.advance(std::chrono::seconds(60));
  int got = 0;
  while (l.allow(a)) got++;
  EXPECT_EQ(got, 4) << "a long pause earns the burst, no more";
}

TEST(AnswerLimiter, TheTableForgetsTheAddressSeenLongestAgo) {
  ManualClock clock;
  AnswerLimiter l({.perSecond = 1, .burst = 1, .maxAddresses = 3}, clock);
  for (uint32_t addr = 1; addr <= 3; addr++) EXPECT_TRUE(l.allow(addr));
  EXPECT_FALSE(l.allow(1)) << "seen again, even unanswered: 2 is now the oldest";
  EXPECT_TRUE(l.allow(4));
  EXPECT_FALSE(l.allow(1)) << "still remembered, still limited";
  EXPECT_TRUE(l.allow(2)) << "forgotten, so it starts with a full bucket";
  for (uint32_t addr = 100; addr < 1100; addr++) (void)l.allow(addr);
  EXPECT_EQ(l.tracked(), 3u) << "a thousand senders do not grow it";
  EXPECT_FALSE(l.allow(1099)) << "the latest senders are remembered";
}

TEST(Discovery, StopEndsTheResponderAndFreesThePort) {
  uint16_t port;
  {
    Responder r;
    port = r.port;
    r.stop.request_stop();
    EXPECT_EQ(r.done.get().ec, error::discovery_stopped);
    r.done = std::async(std::launch::deferred, [] { return Error{}; });
  }
  // The same port binds again and answers.
  Responder again(port);
  EXPECT_EQ(again.port, port);
  Client c;
  c.sendTo(port, kDiscoverRequest);
  EXPECT_TRUE(c.recv(5000).has_value());
}

TEST(Discovery, BusyPortIsReportedAtOnce) {
  Responder r;
  std::stop_source stop;
  Error e = ServeDiscovery(r.port, "x", 1, stop.get_token());
  EXPECT_NE(e.text.find("listen udp"), std::string::npos) << e.text;
  EXPECT_NE(e.code, 0);
}

}  // namespace
}  // namespace talmora::desk

namespace talmora::desk {
namespace {

TEST(DiscoveryAsk, CollectsNoneOneOrTwoAnswersWithTheirNamesAndPorts) {
  EXPECT_TRUE(askDiscovery({}, std::chrono::milliseconds(50))->empty());
  Responder a(0, "pc-one", 8077), b(0, "pc-two", 9001);
  // A port with no responder: the question goes unanswered and costs nothing.
  Responder gone(0);
  const uint16_t silent = gone.port;
  gone.stop.request_stop();
  gone.done.get();
  gone.done = std::async(std::launch::deferred, [] { return Error{}; });
  struct Case {
    std::vector<uint16_t> ports;
    std::vector<std::string> names;
  } cases[] = {{{silent}, {}}, {{a.port}, {"pc-one"}}, {{a.port, b.port, silent}, {"pc-one", "pc-two"}}};
  for (const auto& c : cases) {
    std::vector<DiscoveryTarget> targets;
    for (uint16_t p : c.ports) targets.push_back({"127.0.0.2", p});
    auto got = askDiscovery(targets, std::chrono::milliseconds(300));
    ASSERT_TRUE(got) << got.error().text;
    std::vector<std::string> names;
    for (const auto& ans : *got) {
      names.push_back(ans.name);
      EXPECT_EQ(ans.addr.rfind("127.", 0), 0u) << ans.addr;
      EXPECT_EQ(ans.port, ans.name == "pc-one" ? 8077 : 9001);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names);
  }
  EXPECT_EQ(askDiscovery({{"not-an-address", 1}}, std::chrono::milliseconds(1)).error().ec, error::bad_address);
}

TEST(DiscoveryAsk, ParsesOnlyWellFormedAnswers) {
  auto ok = parseAnswer(replyPayload("desk-pc", 8077));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->name, "desk-pc");
  EXPECT_EQ(ok->port, 8077);
  for (std::string bad : {"", "{}", "[1]", R"({"m":"TALMORA-ONEDESK-HERE","name":"x","port":0})",
                          R"({"m":"TALMORA-ONEDESK-HERE","name":"x","port":65536})",
                          R"({"m":"OTHER","name":"x","port":1})", R"({"m":"TALMORA-ONEDESK-HERE","name":1,"port":1})",
                          R"({"m":"TALMORA-ONEDESK-HERE","name":"x","port":"1"})", "TALMORA-ONEDESK-DISCOVER?v1"}) {
    EXPECT_EQ(parseAnswer(bad).error().ec, error::bad_hello) << bad;
  }
}

}  // namespace
}  // namespace talmora::desk
