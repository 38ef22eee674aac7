#include "handshake_choice.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace talmora::desk::peer {
namespace {

using namespace std::chrono_literals;

// A responder on 127.0.0.1 that runs the handshake on each connection in turn
// and keeps the version byte each one opened with.
class Responder {
 public:
  Responder(std::string pin, ResponderOptions opt) {
    ln_ = std::move(TcpListener::listen("127.0.0.1", 0).value());
    task_ = std::jthread([this, pin, opt] {
      for (;;) {
        auto s = ln_->accept();
        if (!s) return;
        (*s)->setDeadline(std::chrono::steady_clock::now() + 15s);
        PeekStream peek(**s);
        (void)ServerHandshake(peek, pin, opt);
        {
          std::lock_guard lk(mu_);
          versions_.push_back(peek.first);
        }
        cv_.notify_all();
      }
    });
  }
  ~Responder() {
    ln_->close();
    task_ = {};
  }
  uint16_t port() const { return ln_->port(); }
  // The version bytes of the first n connections, once they are handled.
  std::vector<int> versions(size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 20s, [&] { return versions_.size() >= n; });
    return versions_;
  }

 private:
  struct PeekStream final : ByteStream {
    explicit PeekStream(ByteStream& s) : s(s) {}
    Result<size_t> readSome(void* buf, size_t n) override {
      auto r = s.readSome(buf, n);
      if (r && *r > 0 && first < 0) first = static_cast<unsigned char*>(buf)[0];
      return r;
    }
    Status writeAll(const void* buf, size_t n) override { return s.writeAll(buf, n); }
    ByteStream& s;
    int first = -1;
  };
  std::unique_ptr<TcpListener> ln_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> versions_;
  std::jthread task_;
};

TEST(PeerHandshake, TheInitiatorFallsBackToTheFirstVersionOnlyWhenTheSecondIsNotAnswered) {
  const struct {
    const char* name;
    const char* responder;  // serve's --handshake
    const char* initiator;  // connect's --handshake
    const char* pin;
    bool ok;
    HandshakeVersion version;
    std::vector<int> opened;  // the version byte of each connection
    bool noted;
  } cases[] = {
      {"a current responder speaks v2", "both", "auto", "4821", true, HandshakeVersion::v2, {2}, false},
      {"an old responder gets v1 on a new connection", "v1", "auto", "4821", true, HandshakeVersion::v1, {2, 1}, true},
      {"v2 insisted on, an old responder", "v1", "v2", "4821", false, HandshakeVersion::v2, {2}, false},
      {"v1 asked of a responder that refuses it", "v2", "v1", "4821", false, HandshakeVersion::v1, {1}, false},
      {"a v2-only responder", "v2", "auto", "4821", true, HandshakeVersion::v2, {2}, false},
      // A wrong PIN is no reason to try the version an eavesdropper can search.
      {"a wrong PIN does not fall back", "both", "auto", "0000", false, HandshakeVersion::v2, {2}, false},
  };
  for (const auto& c : cases) {
    Responder r("4821", responderMode(c.responder).value());
    std::vector<std::string> notes;
    auto dial = [&]() -> Result<std::unique_ptr<TcpStream>> {
      auto s = dialTcp("127.0.0.1", r.port(), 5s);
      if (s) (*s)->setDeadline(std::chrono::steady_clock::now() + 15s);
      return s;
    };
    auto d = connectWithFallback(dial, c.pin, initiatorMode(c.initiator).value(),
                                 [&](const std::string& l) { notes.push_back(l); });
    EXPECT_EQ(d.ok(), c.ok) << c.name << ": " << (d ? "" : d.error().text);
    if (d) {
      EXPECT_EQ(d->version, c.version) << c.name;
      ASSERT_TRUE(d->conn->WriteMsg("hello").ok());
      d->sock->shutdown();
    }
    EXPECT_EQ(r.versions(c.opened.size()), c.opened) << c.name;
    EXPECT_EQ(notes, c.noted ? std::vector<std::string>{"handshake v2 refused; trying v1"} : std::vector<std::string>{})
        << c.name;
  }
}

TEST(PeerHandshake, ModeFlagsAreCheckedByName) {
  EXPECT_EQ(initiatorMode("").value(), InitiatorMode::kAuto);
  EXPECT_EQ(initiatorMode("v1").value(), InitiatorMode::kV1);
  EXPECT_FALSE(initiatorMode("3").ok());
  EXPECT_TRUE(responderMode("both")->acceptV1);
  EXPECT_FALSE(responderMode("v1")->acceptV2);
  EXPECT_FALSE(responderMode("v2")->acceptV1);
  EXPECT_FALSE(responderMode("v3").ok());
}

}  // namespace
}  // namespace talmora::desk::peer
