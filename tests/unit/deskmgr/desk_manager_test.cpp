#include "talmora/deskmgr/desk_manager.h"

#include <gtest/gtest.h>

#include "desk_fixture.h"
#include "talmora/app/globals.h"
#include "talmora/desk/discovery.h"
#include "talmora/desk/file_xfer.h"
#include "talmora/deskmgr/desk_texts.h"
#include "talmora/testing/process_counts.h"

#include <thread>

namespace talmora {
namespace {

using namespace talmora::testing;

TEST(DeskManager, FreshSettingsGiveTheDefaultStatus) {
  deskFixture f;
  f.make(defaultDeskConfig());
  json s = f.dm->status();
  EXPECT_EQ(s.dump(),
            R"({"acceptV1":true,"available":true,"canElevate":false,"clipNote":"","clipboard":true,"cmdIsCtrl":true,)"
            R"("connected":false,"controlled":false,"controlling":false,"elevated":false,"enabled":false,)"
            R"("files":true,"homeKey":"Ctrl+Alt+Home","layout":"left","lockKey":"Ctrl+Alt+L","locked":false,)"
            R"("peer":"","platform":"linux","port":8077,"running":false})");
  EXPECT_EQ(f.dm->configFlags(), 3);
  EXPECT_EQ(f.dm->engineConfig().CoalesceMs, 8);
}

TEST(DeskManager, SetConfigNormalisesAndSavesOnlyChanges) {
  deskFixture f;
  f.make(defaultDeskConfig());
  const struct {
    std::function<void(DeskConfig&)> change;
    std::string layout, homeKey;
  } cases[] = {
      {[](DeskConfig& c) { c.Layout = "LEFT"; }, "left", "Ctrl+Alt+Home"},
      {[](DeskConfig& c) { c.Layout = "above"; }, "above", "Ctrl+Alt+Home"},
      {[](DeskConfig& c) { c.HomeKey = ""; }, "above", "Ctrl+Alt+Home"},
      {[](DeskConfig& c) { c.HomeKey = "Ctrl+Alt+CapsLock"; }, "above", "Ctrl+Alt+CapsLock"},
  };
  for (const auto& c : cases) {
    DeskConfig d = f.dm->config();
    c.change(d);
    f.dm->setConfig(d);
    json s = f.dm->status();
    EXPECT_EQ(s["layout"], c.layout);
    EXPECT_EQ(s["homeKey"], c.homeKey);
  }
  // The unknown key never fires but is kept as typed.
  EXPECT_EQ(f.dm->engineConfig().HomeKey.Key, 0);
  EXPECT_EQ(f.dm->engineConfig().Layout, desk::Layout::Above);
  std::lock_guard lk(f.savedMu);
  ASSERT_EQ(f.saved.size(), 2u) << "LEFT and the empty home key normalise to what was there";
  EXPECT_EQ(f.saved[0].Layout, "above");
  EXPECT_EQ(f.saved[1].HomeKey, "Ctrl+Alt+CapsLock");
}

TEST(DeskManager, SwitchingOnListensAndAnswersDiscoveryAndOffClosesBoth) {
  deskFixture f;
  const uint16_t port = freePort();
  f.make(defaultDeskConfig());
  DeskConfig c = f.enabledConfig(port);
  f.dm->setConfig(c);
  EXPECT_EQ(f.dm->status()["running"], true);
  EXPECT_GE(f.log.waitLine("  Raz udiz is on — waiting for a Mac to connect."), 0);

  // Discovery answers the question with the name and the link port.
  int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(udp, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  // The responder has bound when the switch returns.
  ASSERT_NE(f.dm->discoveryPort(), 0);
  to.sin_port = htons(f.dm->discoveryPort());
  for (int tries = 0; tries < 20 && reply.empty(); tries++) {
    (void)::sendto(udp, desk::kDiscoverRequest.data(), desk::kDiscoverRequest.size(), 0,
                   reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{udp, POLLIN, 0};
    if (::poll(&p, 1, 200) == 1) {
      char buf[512];
      ssize_t n = ::recv(udp, buf, sizeof buf, 0);
      if (n > 0) reply.assign(buf, static_cast<size_t>(n));
    }
  }
  ::close(udp);
  EXPECT_EQ(reply, desk::replyPayload("pc-test", port));

  auto mac = macClient::connect(port);
  ASSERT_TRUE(mac) << mac.error().text;
  c.Enabled = false;
  f.dm->setConfig(c);
  EXPECT_EQ(f.dm->status()["running"], false);
  EXPECT_TRUE(closedByPeer(*(*mac)->sock)) << "switching off ends the link";
  EXPECT_FALSE(desk::dialTcp("127.0.0.1", port, 2s)) << "the listener is closed";

  // On again: the listener opens anew.
  c.Enabled = true;
  f.dm->setConfig(c);
  auto again = macClient::connect(port);
  EXPECT_TRUE(again) << again.error().text;
}

TEST(DeskManager, PortInUseLeavesItEnabledButNotRunning) {
  deskFixture f;
  auto taken = desk::TcpListener::listen("127.0.0.1", 0);
  ASSERT_TRUE(taken);
  f.make(f.enabledConfig((*taken)->port()));
  f.dm->start();
  json s = f.dm->status();
  EXPECT_EQ(s["enabled"], true);
  EXPECT_EQ(s["running"], false);
  EXPECT_GE(f.log.waitPrefix("  Raz udiz: couldn't open port " + std::to_string((*taken)->port()) + ": "), 0);
}

TEST(DeskManager, WithoutADisplayEnablingSaysSoAndStaysOff) {
  deskFixture f;
  f.available = false;
  f.make(defaultDeskConfig());
  DeskConfig c = f.enabledConfig(freePort());
  f.dm->setConfig(c);
  json s = f.dm->status();
  EXPECT_EQ(s["available"], false);
  EXPECT_EQ(s["enabled"], true);
  EXPECT_EQ(s["running"], false);
  EXPECT_GE(f.log.waitPrefix("  Raz udiz: needs an X11 session — no display could be opened (cannot open display"), 0);
}

TEST(DeskManager, AMacConnectsGetsHellosAndConfigAndASecondIsRefused) {
  deskFixture f;
  f.started();
  const uint16_t port = f.dm->linkPort();
  auto mac = macClient::connect(port);
  ASSERT_TRUE(mac) << mac.error().text;
  macClient& m = **mac;
  EXPECT_EQ(desk::encodeHello(m.pcHello), R"({"name":"pc-test","x":0,"y":0,"w":2560,"h":1440,"httpPort":8080})");
  auto cfg = m.next();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(desk::DecodeMsg(*cfg)->T, desk::MsgConfig);
  EXPECT_EQ(desk::DecodeMsg(*cfg)->Layout, uint8_t(desk::Layout::Right)) << "the Mac stands left of us; we are right of it";
  EXPECT_EQ(desk::DecodeMsg(*cfg)->Flags, 3);
  ASSERT_GE(f.log.waitLine("  Raz udiz: node-mac connected."), 0);
  json s = f.dm->status();
  EXPECT_EQ(s["connected"], true);
  EXPECT_EQ(s["peer"], "node-mac");
  EXPECT_EQ(f.dm->engineConfig().Remote, (desk::Rect{0, 0, 1440, 900}));

  // A second Mac is closed before it costs a key derivation.
  auto second = desk::dialTcp("127.0.0.1", port, 2s);
  ASSERT_TRUE(second);
  EXPECT_TRUE(closedByPeer(**second));
  ASSERT_TRUE(m.sync()) << "the first link is untouched";

  m.sock->shutdown();
  ASSERT_GE(f.log.waitLine("  Raz udiz: node-mac disconnected."), 0);
  s = f.dm->status();
  EXPECT_EQ(s["connected"], false);
  EXPECT_EQ(s["peer"], "node-mac") << "the name stays after the Mac leaves";
  auto third = macClient::connect(port, kPin, "mac-two");
  EXPECT_TRUE(third) << third.error().text;
}

TEST(DeskManager, APeersNameIsShownWithItsControlsEscaped) {
  deskFixture f;
  f.started();
  // A clear-screen sequence and a right-to-left override in the hello.
  const std::string name = "mac\x1B[2J\xE2\x80\xAE" "cam";
  auto mac = macClient::connect(f.dm->linkPort(), kPin, name);
  ASSERT_TRUE(mac) << mac.error().text;
  ASSERT_GE(f.log.waitLine("  Raz udiz: mac\\x1B[2J\\u202Ecam connected."), 0);
  (*mac)->sock->shutdown();
  ASSERT_GE(f.log.waitLine("  Raz udiz: mac\\x1B[2J\\u202Ecam disconnected."), 0);
  EXPECT_EQ(f.dm->status()["peer"], name) << "the status keeps the name; JSON escapes it";
}

TEST(DeskManager, WrongPinIsRejectedWithItsLine) {
  deskFixture f;
  f.started();
  wrongPinAttempt(f.dm->linkPort());
  EXPECT_GE(f.log.waitLine("  Raz udiz: connection rejected (PIN?): one-desk: handshake failed (wrong PIN?)"), 0);
  EXPECT_EQ(f.dm->status()["connected"], false);
}

TEST(DeskManager, TheSecondHandshakeVersionConnectsWhateverTheFirstsSetting) {
  for (bool acceptV1 : {true, false}) {
    deskFixture f;
    const uint16_t port = freePort();
    DeskConfig c = f.enabledConfig(port);
    c.AcceptV1 = acceptV1;
    f.make(c);
    f.dm->start();
    EXPECT_EQ(f.dm->status()["acceptV1"], acceptV1);
    auto mac = macClient::connect(port, kPin, "v2-mac", desk::HandshakeVersion::v2);
    ASSERT_TRUE(mac) << mac.error().text;
    macClient& m = **mac;
    EXPECT_EQ(m.pcHello.name, "pc-test");
    auto cfg = m.next();
    ASSERT_TRUE(cfg);
    EXPECT_EQ(desk::DecodeMsg(*cfg)->T, desk::MsgConfig);
    ASSERT_GE(f.log.waitLine("  Raz udiz: v2-mac connected."), 0);
    ASSERT_TRUE(m.sync()) << "frames flow both ways";
    m.sock->shutdown();
    ASSERT_GE(f.log.waitLine("  Raz udiz: v2-mac disconnected."), 0);
  }
}

TEST(DeskManager, TheFirstHandshakeVersionFollowsItsSetting) {
  deskFixture f;
  f.started();
  const uint16_t port = f.dm->linkPort();
  EXPECT_EQ(f.dm->status()["acceptV1"], true) << "on by default";
  {
    auto mac = macClient::connect(port);
    ASSERT_TRUE(mac) << mac.error().text;
    (*mac)->sock->shutdown();
    ASSERT_GE(f.log.waitLine("  Raz udiz: node-mac disconnected."), 0);
  }
  DeskConfig c = f.dm->config();
  c.AcceptV1 = false;
  f.dm->setConfig(c);
  EXPECT_EQ(f.dm->status()["acceptV1"], false);
  {
    std::lock_guard lk(f.savedMu);
    ASSERT_FALSE(f.saved.empty());
    EXPECT_EQ(f.saved.back().AcceptV1, false);
  }
  // Refused before message 2, as a responder that knows no first version
  // would refuse an unknown one, and never counted: six of them in a row do
  // not lock the address out.
  for (int i = 0; i < 6; i++) {
    size_t from = f.log.size();
    auto mac = macClient::connect(port);
    ASSERT_FALSE(mac);
    EXPECT_EQ(mac.error().ec, desk::error::eof);
    ASSERT_GE(f.log.waitLine("  Raz udiz: connection rejected (PIN?): one-desk: first handshake version refused", from), 0);
  }
  auto v2mac = macClient::connect(port, kPin, "node-mac", desk::HandshakeVersion::v2);
  EXPECT_TRUE(v2mac) << v2mac.error().text;
}

TEST(DeskManager, EachWrongPinOfTheSecondVersionCountsOneFailure) {
  deskFixture f;
  ManualClock clock;
  f.opt.guard.clock = &clock;
  f.started();
  const uint16_t port = f.dm->linkPort();
  // Five answered attempts, the fifth of which brings the refusal: one
  // counted twice would have locked the address out after the third.
  for (int i = 0; i < 5; i++) {
    size_t from = f.log.size();
    wrongPinAttemptV2(port);
    ASSERT_GE(f.log.waitLine("  Raz udiz: connection rejected (PIN?): one-desk: handshake failed (wrong PIN?)", from), 0)
        << "attempt " << i + 1 << " was not answered";
  }
  auto refused = desk::dialTcp("127.0.0.1", port, 2s);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(closedByPeer(**refused));
  EXPECT_FALSE(macClient::connect(port, kPin, "node-mac", desk::HandshakeVersion::v2));
  clock.advance(30s);
  auto mac = macClient::connect(port, kPin, "node-mac", desk::HandshakeVersion::v2);
  EXPECT_TRUE(mac) << mac.error().text;
}

TEST(DeskManager, IdleConnectionsNeverKeepTheMacOut) {
  deskFixture f;
  f.started();
  const uint16_t port = f.dm->linkPort();
  std::vector<std::unique_ptr<desk::TcpStream>> idle;
  for (int i = 0; i < 4; i++) {
    auto s = desk::dialTcp("127.0.0.1", port, 2s);
    ASSERT_TRUE(s);
    idle.push_back(std::move(*s));
  }
  // A half-sent first message holds nothing either.
  ASSERT_TRUE(idle[0]->writeAll("\x01\x02\x03", 3));
  auto mac = macClient::connect(port);
  ASSERT_TRUE(mac) << mac.error().text;
  EXPECT_GE(f.log.waitLine("  Raz udiz: node-mac connected."), 0);
}

TEST(DeskManager, ASilentConnectionIsDroppedAtTheHelloDeadline) {
  deskFixture f;
  f.opt.helloDeadline = 300ms;
  f.started();
  auto s = desk::dialTcp("127.0.0.1", f.dm->linkPort(), 2s);
  ASSERT_TRUE(s);
  EXPECT_TRUE(closedByPeer(**s));
  EXPECT_GE(f.log.waitLine("  Raz udiz: connection rejected (PIN?): i/o timeout"), 0);
}

// Six addresses with three stalled handshakes each (message 1 sent, message 3
// never), under an overall cap of five: five are answered, the rest closed at
// once, and the Mac gets in as soon as the stalled ones end, whether they go
// away or run into the hello deadline.
TEST(DeskManager, HandshakesInProgressOfAllAddressesAreCapped) {
  const struct {
    const char* ending;
    std::chrono::milliseconds deadline;
  } cases[] = {{"the peers leave", kDeskHelloDeadline}, {"the hello deadline passes", 1500ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    deskFixture f;
    f.opt.guard.maxPending = 5;
    f.opt.helloDeadline = c.deadline;
    f.started();
    const uint16_t port = f.dm->linkPort();
    const std::string m1 = firstMessage();
    std::vector<std::unique_ptr<desk::TcpStream>> conns;
    for (int a = 10; a < 16; a++)
      for (int k = 0; k < 3; k++) {
        auto s = dialFrom("127.0.0." + std::to_string(a), port);
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->writeAll(m1.data(), m1.size()));
        conns.push_back(std::move(s));
      }
    std::vector<std::unique_ptr<desk::TcpStream>> stalled;
    for (auto& s : conns) {
      s->setDeadline(std::chrono::steady_clock::now() + 20s);
      char m2[desk::kHello2Len];
      if (desk::readFull(*s, m2, sizeof m2)) stalled.push_back(std::move(s));
      else EXPECT_TRUE(closedByPeer(*s)) << "closed, not left waiting";
    }
    EXPECT_EQ(stalled.size(), 5u) << "key derivations ran for the admitted ones only";
    const size_t from = f.log.size();
    if (c.deadline == kDeskHelloDeadline)
      for (auto& s : stalled) s->shutdown();
    int at = -1;
    for (size_t i = 0; i < stalled.size(); i++) {
      at = f.log.waitPrefix("  Raz udiz: connection rejected (PIN?): ", size_t(at + 1) > from ? size_t(at + 1) : from);
      ASSERT_GE(at, 0);
    }
    auto mac = macClient::connect(port);
    EXPECT_TRUE(mac) << mac.error().text;
  }
}

TEST(DeskManager, ClipboardOffIsAnnouncedAtOnce) {
  deskFixture f;
  f.started();
  auto mac = macClient::connect(f.dm->linkPort());
  ASSERT_TRUE(mac) << mac.error().text;
  ASSERT_TRUE((*mac)->next());  // the opening MsgConfig
  ASSERT_GE(f.log.waitLine("  Raz udiz: node-mac connected."), 0);
  DeskConfig c = f.dm->config();
  c.Clipboard = false;
  c.Layout = "above";
  f.dm->setConfig(c);
  auto m = (*mac)->next();
  ASSERT_TRUE(m);
  auto msg = desk::DecodeMsg(*m);
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->T, desk::MsgConfig);
  EXPECT_EQ(msg->Flags, 1) << "bit 1 clear";
  EXPECT_EQ(msg->Layout, uint8_t(desk::Layout::Below));
  EXPECT_EQ(f.dm->status()["clipboard"], false);
}

TEST(DeskManager, LockAndStatusFollowTheEngine) {
  deskFixture f;
  f.make(defaultDeskConfig());
  f.dm->setLocked(true);
  EXPECT_EQ(f.dm->status()["locked"], true);
  f.dm->setLocked(false);
  EXPECT_EQ(f.dm->status()["locked"], false);
}

TEST(DeskManager, SharedPathsAreOfferedWithSerialsCountingAcrossLinks) {
  deskFixture f;
  f.started();
  f.dm->setOutboxRefs([] {
    return std::vector<outboxRef>{{"aaaaaaaaaaaaaaaaaaaaaaaa", "Photos/a.jpg", "/pics/Photos/a.jpg", 3},
                                  {"bbbbbbbbbbbbbbbbbbbbbbbb", "Photos/b.jpg", "/pics/Photos/b.jpg", 4}};
  });
  f.dm->offerPathsToMac({"/pics/Photos"});  // nobody connected: nothing happens
  const std::string offer1 =
      "\x18" R"({"serial":1,"to":"mac","files":[{"name":"Photos/a.jpg","size":3},{"name":"Photos/b.jpg","size":4}],)"
      R"("total":7,"refs":["aaaaaaaaaaaaaaaaaaaaaaaa","bbbbbbbbbbbbbbbbbbbbbbbb"]})";
  for (uint32_t serial : {1u, 2u}) {
    auto mac = macClient::connect(f.dm->linkPort());
    ASSERT_TRUE(mac) << mac.error().text;
    ASSERT_TRUE((*mac)->next());
    size_t from = f.log.size();
    ASSERT_GE(f.log.waitPrefix("  Raz udiz: node-mac connected.", 0), 0);
    f.dm->offerPathsToMac({"/pics/Photos"});
    f.dm->offerPathsToMac({"/pics/Other"});  // matches nothing: no offer
    auto got = (*mac)->sync();
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1u);
    std::string want = offer1;
    want.replace(want.find("\"serial\":1"), 10, "\"serial\":" + std::to_string(serial));
    EXPECT_EQ((*got)[0], want);
    (*mac)->sock->shutdown();
    ASSERT_GE(f.log.waitLine("  Raz udiz: node-mac disconnected.", from), 0);
  }
  EXPECT_EQ(f.dm->nextFileSerial(), 3u);
}

TEST(DeskManager, FilesOffMeansNoOffersAndNoAgent) {
  deskFixture f;
  DeskConfig c = f.enabledConfig(freePort());
  c.Files = false;
  f.make(c);
  f.dm->start();
  f.dm->setOutboxRefs([] { return std::vector<outboxRef>{{"aaaaaaaaaaaaaaaaaaaaaaaa", "a", "/a", 1}}; });
  auto mac = macClient::connect(f.dm->linkPort());
  ASSERT_TRUE(mac) << mac.error().text;
  ASSERT_TRUE((*mac)->next());
  ASSERT_GE(f.log.waitLine("  Raz udiz: node-mac connected."), 0);
  f.dm->offerPathsToMac({"/a"});
  // A completion report is ignored too: no file transfer on this link.
  ASSERT_TRUE((*mac)->conn->WriteMsg("\x1a" R"({"serial":1,"names":["a.pdf"],"ok":true})"));
  auto got = (*mac)->sync();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
  std::lock_guard lk(f.savedMu);
  EXPECT_TRUE(f.notes.empty());
}

TEST(DeskManager, AFinishedTransferFromTheMacIsReported) {
  deskFixture f;
  f.started();
  auto mac = macClient::connect(f.dm->linkPort());
  ASSERT_TRUE(mac) << mac.error().text;
  ASSERT_TRUE((*mac)->conn->WriteMsg("\x1a" R"({"serial":7,"names":["a.pdf"],"ok":true})"));
  EXPECT_GE(f.log.waitLine("  Raz udiz: received 1 file from the Mac into the receive folder."), 0);
  std::lock_guard lk(f.savedMu);
  EXPECT_EQ(f.notes, std::vector<std::string>{"Files received from the Mac|a.pdf  — in the receive folder"});
}

TEST(DeskManager, RepeatedWrongPinsRefuseTheAddress) {
  deskFixture f;
  ManualClock clock;
  f.opt.guard.clock = &clock;
  f.started();
  const uint16_t port = f.dm->linkPort();
  for (int i = 0; i < 5; i++) {
    size_t from = f.log.size();
    wrongPinAttempt(port);
    ASSERT_GE(f.log.waitPrefix("  Raz udiz: connection rejected (PIN?): ", from), 0);
  }
  // Refused at once, even with the right PIN, until the time has passed.
  auto refused = desk::dialTcp("127.0.0.1", port, 2s);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(closedByPeer(**refused));
  EXPECT_FALSE(macClient::connect(port));
  clock.advance(30s);
  auto mac = macClient::connect(port);
  EXPECT_TRUE(mac) << mac.error().text;
}

}  // namespace
}  // namespace talmora

namespace talmora {
namespace {

using namespace talmora::testing;

TEST(DeskManager, ALinkThatEndsOnAFailedWriteClosesTheConnectionAtOnce) {
  deskFixture f;
  f.started();
  // An offer over the frame limit cannot be written: the writer fails and
  // the link ends while its reader still waits on the connection.
  f.dm->setOutboxRefs([] {
    std::vector<outboxRef> refs;
    for (int i = 0; i < 2000; i++) refs.push_back({std::to_string(i), std::string(600, 'n'), "/big/" + std::to_string(i), 1});
    return refs;
  });
  auto mac = macClient::connect(f.dm->linkPort());
  ASSERT_TRUE(mac) << mac.error().text;
  ASSERT_TRUE((*mac)->next());
  ASSERT_GE(f.log.waitLine("  Raz udiz: node-mac connected."), 0);
  f.dm->offerPathsToMac({"/big"});
  // Nothing the Mac sends after the end may reach the engine.
  desk::Msg enter;
  enter.T = desk::MsgEnter;
  (void)(*mac)->send(enter);
  EXPECT_TRUE(closedByPeer(*(*mac)->sock));
  EXPECT_GE(f.log.waitLine("  Raz udiz: node-mac disconnected."), 0);
  EXPECT_FALSE(f.be->grabbed());
}

// The orderly stop: with a Mac connected and driving, one connection silent
// and one stalled after the PC's answer, Stop ends every task the manager
// started and closes every socket it opened, long before the hello deadline;
// the connections it cut are no failures of theirs. The destructor then ends
// the engine's own threads. Start works again after a Stop.
TEST(DeskManager, StopEndsEveryTaskAndClosesEverySocketPromptly) {
  deskFixture f;
  f.opt.helloDeadline = 120s;  // a stop that waited for it would show
  const ProcessCounts bare = processCounts();
  f.make(f.enabledConfig(freePort()));
  const ProcessCounts made = processCounts();
  f.dm->start();
  ASSERT_NE(f.dm->discoveryPort(), 0);
  const uint16_t port = f.dm->linkPort();

  // While a Mac is connected others are refused at once, so these two come first.
  auto silent = dialFrom("127.0.0.3", port);
  ASSERT_TRUE(silent);
  auto stalled = dialFrom("127.0.0.4", port);
  ASSERT_TRUE(stalled);
  const std::string m1 = firstMessage();
  char m2[desk::kHello2Len];
  ASSERT_TRUE(stalled->writeAll(m1.data(), m1.size()));
  ASSERT_TRUE(desk::readFull(*stalled, m2, sizeof m2)) << "the PC has answered and waits for the Mac's tag";
  auto mac = macClient::connect(port);
  ASSERT_TRUE(mac) << mac.error().text;
  ASSERT_GE(f.log.waitLine("  Raz udiz: node-mac connected."), 0);
  desk::Msg enter;
  enter.T = desk::MsgEnter;
  enter.X = 10;
  enter.Y = 10;
  ASSERT_TRUE((*mac)->send(enter));
  ASSERT_TRUE((*mac)->sync());

  const auto t0 = std::chrono::steady_clock::now();
  f.dm->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s);
  EXPECT_EQ(f.dm->status()["running"], false);
  EXPECT_EQ(f.dm->status()["connected"], false);
  EXPECT_EQ(f.dm->status()["controlled"], false) << "the last report, delivered before Stop returned";
  EXPECT_EQ(f.dm->linkPort(), 0);
  EXPECT_EQ(f.dm->discoveryPort(), 0);
  for (desk::TcpStream* s : {(*mac)->sock.get(), silent.get(), stalled.get()}) EXPECT_TRUE(closedByPeer(*s, 5s));
  EXPECT_GE(f.log.waitLine("  Raz udiz: node-mac disconnected."), 0);
  for (const auto& l : f.log.all()) EXPECT_EQ(l.find("connection rejected"), std::string::npos) << l;
  mac->reset();
  silent.reset();
  stalled.reset();
  EXPECT_EQ(countsSettledAt(made), made) << "after Stop only the engine's timer and report threads remain";

  f.dm->start();
  auto again = macClient::connect(f.dm->linkPort(), kPin, "mac-two");
  ASSERT_TRUE(again) << again.error().text;
  ASSERT_GE(f.log.waitLine("  Raz udiz: mac-two connected."), 0);
  again->reset();
  f.dm.reset();
  EXPECT_EQ(countsSettledAt(bare), bare);
}

TEST(DeskTexts, ConsoleLinesInBothLanguages) {
  const std::string saved = uiLang;
  const struct {
    std::string lang;
    std::function<std::string()> line;
    std::string want;
  } cases[] = {
      {"en", [] { return desktext::portFailed(8077, "busy"); }, "  Raz udiz: couldn't open port 8077: busy"},
      {"ru", [] { return desktext::portFailed(8077, "busy"); }, "  «Один стол»: не удалось открыть порт 8077: busy"},
      {"ru", [] { return desktext::discoveryFailed("x"); }, "  «Один стол»: поиск по сети недоступен: x"},
      {"ru", [] { return desktext::on(); }, "  «Один стол» включён — ждёт подключения Mac."},
      {"ru", [] { return desktext::rejected("e"); }, "  «Один стол»: подключение отклонено (PIN?): e"},
      {"ru", [] { return desktext::connected("M"); }, "  «Один стол»: подключился M."},
      {"ru", [] { return desktext::disconnected("M"); }, "  «Один стол»: M отключился."},
      {"ru", [] { return desktext::clipTooBig(); }, "Буфер обмена слишком большой — не передан"},
      {"en", [] { return desktext::clipTooBig(); }, "Clipboard too big — not shared"},
  };
  for (const auto& c : cases) {
    uiLang = c.lang;
    EXPECT_EQ(c.line(), c.want);
  }
  uiLang = saved;
}

}  // namespace
}  // namespace talmora
