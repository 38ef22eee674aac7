#pragma once
// A desk manager on 127.0.0.1 with recording platform pieces, its console
// lines collected, and a stand-in Mac app speaking the real handshake.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "talmora/desk/channel.h"
#include "talmora/desk/clipboard.h"
#include "talmora/desk/codec.h"
#include "talmora/desk/handshake_v2.h"
#include "talmora/desk/hello.h"
#include "talmora/desk/recording_backend.h"
#include "talmora/desk/tcp.h"
#include "talmora/deskmgr/desk_manager.h"

namespace talmora::testing {

using namespace std::chrono_literals;

inline constexpr char kPin[] = "4821";

// Lines from any thread; waits without sleeping.
class lineLog {
 public:
  void push(std::string l) {
    {
      std::lock_guard lk(mu_);
      lines_.push_back(std::move(l));
    }
    cv_.notify_all();
  }
  size_t size() const {
    std::lock_guard lk(mu_);
    return lines_.size();
  }
  std::vector<std::string> all() const {
    std::lock_guard lk(mu_);
    return lines_;
  }
  // The index of the first line from `from` on that pred accepts, or -1.
  int waitFor(const std::function<bool(const std::string&)>& pred, size_t from = 0,
              std::chrono::milliseconds d = 20s) const {
    std::unique_lock lk(mu_);
    int found = -1;
    cv_.wait_for(lk, d, [&] {
      for (size_t i = from; i < lines_.size(); i++)
        if (pred(lines_[i])) {
          found = static_cast<int>(i);
          return true;
        }
      return false;
    });
    return found;
  }
  int waitLine(const std::string& l, size_t from = 0) const {
    return waitFor([&](const std::string& s) { return s == l; }, from);
  }
  int waitPrefix(const std::string& p, size_t from = 0) const {
    return waitFor([&](const std::string& s) { return s.rfind(p, 0) == 0; }, from);
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> lines_;
};

inline uint16_t freePort() {
  auto l = desk::TcpListener::listen("127.0.0.1", 0);
  return l ? (*l)->port() : 0;
}

// The Mac app's side of one connection.
struct macClient {
  std::unique_ptr<desk::TcpStream> sock;
  std::optional<desk::Conn> conn;
  desk::deskHello pcHello;

  // Dials, runs the initiator's handshake and both hellos.
  static Result<std::unique_ptr<macClient>> connect(uint16_t port, const std::string& pin = kPin,
                                                    const std::string& name = "node-mac",
                                                    desk::HandshakeVersion v = desk::HandshakeVersion::v1) {
    auto c = std::make_unique<macClient>();
    auto s = desk::dialTcp("127.0.0.1", port, 5s);
    if (!s) return s.error();
    c->sock = std::move(*s);
    c->sock->setDeadline(std::chrono::steady_clock::now() + 30s);
    auto conn = desk::ClientHandshake(*c->sock, pin, v);
    if (!conn) return conn.error();
    c->conn.emplace(std::move(*conn));
    auto h = c->conn->ReadMsg();
    if (!h) return h.error();
    auto ph = desk::decodeHello(*h);
    if (!ph) return ph.error();
    c->pcHello = *ph;
    desk::deskHello mine{name, 0, 0, 1440, 900, 0};
    if (auto w = c->conn->WriteMsg(desk::encodeHello(mine)); !w) return w.error();
    return c;
  }

  // The next frame that is not one of the PC's pings.
  Result<std::string> next() {
    for (;;) {
      auto f = conn->ReadMsg();
      if (!f) return f;
      if (!f->empty() && static_cast<uint8_t>((*f)[0]) == desk::MsgPing) continue;
      return f;
    }
  }
  Status send(const desk::Msg& m) { return conn->WriteMsg(desk::Encode(m)); }
  // A ping and its pong: everything the PC queued before has arrived by then.
  Result<std::vector<std::string>> sync() {
    desk::Msg p;
    p.T = desk::MsgPing;
    p.T64 = 0x5151;
    if (auto s = send(p); !s) return s.error();
    std::vector<std::string> before;
    for (;;) {
      auto f = next();
      if (!f) return f.error();
      auto m = desk::DecodeMsg(*f);
      if (m && m->T == desk::MsgPong && m->T64 == 0x5151) return before;
      before.push_back(*f);
    }
  }
};

// A connection to 127.0.0.1:port from the loopback address source.
inline std::unique_ptr<desk::TcpStream> dialFrom(const std::string& source, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  auto s = std::make_unique<desk::TcpStream>(fd);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &src.sin_addr);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(port);
  dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0)
    return nullptr;
  return s;
}

// A first message from a throw-away key, as any initiator sends it.
inline std::string firstMessage() {
  auto kp = desk::genEphemeral();
  std::string m1(1, '\x01');
  m1 += std::string(32, '\x07');
  m1.append(reinterpret_cast<const char*>(kp->pub.data()), kp->pub.size());
  return m1;
}

// What the Mac app does with a wrong PIN: it finds the PC's tag wrong but
// still sends its own (wrong) one.
inline void wrongPinAttempt(uint16_t port) {
  auto s = desk::dialTcp("127.0.0.1", port, 5s);
  if (!s) return;
  (*s)->setDeadline(std::chrono::steady_clock::now() + 30s);
  const std::string m1 = firstMessage();
  char m2[desk::kHello2Len];
  if (!(*s)->writeAll(m1.data(), m1.size()) || !desk::readFull(**s, m2, sizeof m2)) return;
  const std::string m3(desk::kHello3Len, '\0');
  (void)(*s)->writeAll(m3.data(), m3.size());
  char b;
  (void)(*s)->readSome(&b, 1);  // the PC closes
}

// The same with the second handshake version: the PC's tag does not match,
// the initiator's own one follows anyway.
inline void wrongPinAttemptV2(uint16_t port) {
  auto s = desk::dialTcp("127.0.0.1", port, 5s);
  if (!s) return;
  (*s)->setDeadline(std::chrono::steady_clock::now() + 30s);
  auto mine = desk::v2::freshSecrets();
  auto m1 = desk::v2::message1("0000", *mine);
  desk::v2::Msg2 m2;
  if (!(*s)->writeAll(m1->data(), m1->size()) || !desk::readFull(**s, m2.data(), m2.size())) return;
  desk::v2::Run run;
  (void)desk::v2::finish("0000", *mine, m2, run);
  (void)(*s)->writeAll(run.initTag.data(), run.initTag.size());
  char b;
  (void)(*s)->readSome(&b, 1);  // the PC closes
}

// Whether the connection is closed by the other end within d.
inline bool closedByPeer(desk::TcpStream& s, std::chrono::milliseconds d = 20s) {
  s.setDeadline(std::chrono::steady_clock::now() + d);
  char buf[512];
  for (;;) {
    auto r = s.readSome(buf, sizeof buf);
    if (!r) return r.error().ec != desk::error::timeout;
  }
}

struct deskFixture {
  lineLog log;
  std::shared_ptr<desk::RecordingBackend> be = std::make_shared<desk::RecordingBackend>(desk::Rect{0, 0, 2560, 1440});
  std::shared_ptr<desk::MemClipboard> cb = std::make_shared<desk::MemClipboard>();
  std::mutex savedMu;
  std::vector<DeskConfig> saved;
  std::vector<std::string> notes;
  bool available = true;
  DeskManagerOptions opt;
  std::unique_ptr<DeskManager> dm;

  deskFixture() {
    opt.platform = [this] {
      platform::DeskPlatform p;
      p.backend = be;
      p.capture = std::make_shared<platform::NullCapture>();
      p.clipboard = cb;
      p.available = available;
      p.name = available ? "test" : "null";
      p.why = available ? "" : "cannot open display \":99\"";
      return p;
    };
    opt.listenHost = "127.0.0.1";
    opt.discoveryPort = 0;
    opt.console = [this](std::string l) { log.push(std::move(l)); };
    opt.isElevated = [] { return false; };
    opt.save = [this](const DeskConfig& c) {
      std::lock_guard lk(savedMu);
      saved.push_back(c);
    };
    opt.notify = [this](const std::string& t, const std::string& x) {
      std::lock_guard lk(savedMu);
      notes.push_back(t + "|" + x);
    };
  }

  DeskConfig enabledConfig(uint16_t port) {
    DeskConfig c = defaultDeskConfig();
    c.Enabled = true;
    c.Port = port;
    return c;
  }

  DeskManager& make(DeskConfig c) {
    dm = newDeskManager(kPin, "pc-test", 8080, c, opt);
    return *dm;
  }

  // A manager switched on at a free port and listening.
  DeskManager& started() {
    make(enabledConfig(freePort()));
    dm->start();
    return *dm;
  }
};

}  // namespace talmora::testing
