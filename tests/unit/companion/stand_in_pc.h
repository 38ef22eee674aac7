#pragma once
// A stand-in for the PC in the companion's tests, made of the desk
// library's responder, and the stream under it that keeps what was sent.
// The stand-in's own thread serves; its accessors are thread-safe.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "companion_fixture.h"
#include "talmora/desk/channel.h"
#include "talmora/desk/codec.h"
#include "talmora/desk/hello.h"
#include "talmora/desk/tcp.h"

namespace talmora::companion::e2e {

using namespace std::chrono_literals;

// The stream under the channel, keeping what was written so that a frame
// can be sent again byte for byte.
class Tee final : public desk::ByteStream {
 public:
  explicit Tee(desk::TcpStream& s) : s_(s) {}
  Result<size_t> readSome(void* buf, size_t n) override { return s_.readSome(buf, n); }
  Status writeAll(const void* buf, size_t n) override {
    written.append(static_cast<const char*>(buf), n);
    return s_.writeAll(buf, n);
  }
  std::string written;

 private:
  desk::TcpStream& s_;
};

inline std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A PC made of the desk library's responder. Accepts connections one after
// another on 127.0.0.1, opens each as the program does (named "name", the
// clipboard on); the i-th then runs scripts[i], the ones after the last are
// held open until the companion or the stand-in ends them.
class StandInPc {
 public:
  // One connection after the opening: the channel, the socket under it and
  // what went out so far.
  struct Opened {
    desk::Conn& conn;
    desk::TcpStream& sock;
    Tee& tee;
  };
  using Script = std::function<void(Opened&)>;

  explicit StandInPc(std::vector<Script> scripts = {}, std::string name = "hostile-pc")
      : scripts_(std::move(scripts)), name_(std::move(name)) {
    auto l = desk::TcpListener::listen("127.0.0.1", 0);
    EXPECT_TRUE(l) << l.error().text;
    listener_ = std::move(*l);
    th_ = std::thread([this] { serve(); });
  }
  ~StandInPc() {
    {
      std::lock_guard lk(mu_);
      stopped_ = true;
      if (current_) current_->shutdown();
    }
    listener_->close();
    th_.join();
  }
  uint16_t port() const { return listener_->port(); }
  int opened() {
    std::lock_guard lk(mu_);
    return opened_;
  }
  std::vector<std::string> problems() {
    std::lock_guard lk(mu_);
    return problems_;
  }

 private:
  void problem(std::string p) {
    std::lock_guard lk(mu_);
    problems_.push_back(std::move(p));
  }

  void serve() {
    for (size_t i = 0;; ++i) {
      auto s = listener_->accept();
      if (!s) return;
      std::unique_ptr<desk::TcpStream> sock = std::move(*s);
      {
        std::lock_guard lk(mu_);
        if (stopped_) return;
        current_ = sock.get();
      }
      sock->setDeadline(std::chrono::steady_clock::now() + 30s);
      Tee tee(*sock);
      auto conn = desk::ServerHandshake(tee, kPin);
      if (!conn) {
        problem("handshake: " + conn.error().text);
      } else {
        desk::deskHello me{name_, 0, 0, 1280, 800, 0};
        desk::Msg cfg;
        cfg.T = desk::MsgConfig;
        cfg.Flags = 2;  // the clipboard on
        if (conn->WriteMsg(desk::encodeHello(me)) && conn->ReadMsg() && conn->WriteMsg(desk::Encode(cfg))) {
          {
            std::lock_guard lk(mu_);
            ++opened_;
          }
          Opened o{*conn, *sock, tee};
          if (i < scripts_.size()) {
            scripts_[i](o);
            // Until the companion lets go: closing with its pings unread
            // would reset the connection before it read ours.
            while (conn->ReadMsg()) {
            }
          } else {
            sock->clearDeadline();
            while (conn->ReadMsg()) {
            }
          }
        } else {
          problem("opening failed");
        }
      }
      std::lock_guard lk(mu_);
      current_ = nullptr;
    }
  }

  std::vector<Script> scripts_;
  std::string name_;
  std::unique_ptr<desk::TcpListener> listener_;
  std::mutex mu_;
  bool stopped_ = false;
  desk::TcpStream* current_ = nullptr;
  int opened_ = 0;
  std::vector<std::string> problems_;
  std::thread th_;
};

}  // namespace talmora::companion::e2e
