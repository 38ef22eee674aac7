#pragma once
// The companion's session with one PC: opens the link as the initiator,
// runs the engine over this display (injection while the PC drives, the
// capture at the edge facing the PC), the clipboard sync and the file
// offers, and reconnects
// with growing waits until stopped. run() blocks its caller; the stop token
// may be raised from any thread and ends the current link at once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "talmora/companion/offers.h"
#include "talmora/companion/uploads.h"
#include "talmora/desk/clip_sync.h"
#include "talmora/desk/engine.h"
#include "talmora/desk/hello.h"
#include "talmora/platform/desk_platform.h"

namespace talmora::companion {

// The wait before the next attempt after `failures` failed ones in a row:
// 1 s, doubling, at most 30 s.
std::chrono::seconds reconnectWait(int failures);

// Text from the PC made safe for a terminal line: control characters become '?'.
std::string printable(const std::string& s);

struct SessionOptions {
  std::string host;
  uint16_t port = 8077;
  std::string pin;
  std::string pcName;  // for the lines until the PC's hello names it; the host when empty
  std::string myName;  // this computer's name in its hello
  std::chrono::milliseconds openDeadline{15000};
  // The PC is known to speak the second handshake version (never fall back).
  bool pcSpeaksV2 = false;
  // The download folder for the PC's file offers; offers are ignored when empty.
  std::string dir;
  int64_t maxRate = 0;  // bytes per second for file transfers, 0 for no limit
  // Each status line ("connected to NAME", "waiting for NAME", ...).
  std::function<void(const std::string&)> say;
  // After each successful opening, with the PC's hello and whether it spoke
  // the second handshake version (to save the pairing).
  std::function<void(const desk::deskHello&, bool v2)> onConnected;
  // Whether a link to the PC (named by its hello once known) is up, each time
  // that changes.
  std::function<void(bool up, const std::string& pcName)> onLinkState;
};

struct OpenedLink;  // the connection of one opening

enum class SessionEnd { stopped, wrongPin };

class Session {
 public:
  // plat must outlive the session; its capture is started here.
  Session(platform::DeskPlatform& plat, SessionOptions opt);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  SessionEnd run(std::stop_token stop);
  desk::Engine& engine() { return *eng_; }
  // What `send` hands over goes here.
  Uploader& uploads() { return *uploads_; }

 private:
  void runLink(OpenedLink& o, std::stop_token stop);
  void say(const std::string& line) const;

  platform::DeskPlatform& plat_;
  SessionOptions opt_;
  desk::Config base_;
  std::unique_ptr<desk::Engine> eng_;
  desk::ClipSync clip_;
  std::unique_ptr<OfferAgent> offers_;  // with a download folder only
  std::unique_ptr<Uploader> uploads_;   // reports through offers_' messages when there are any
};

}  // namespace talmora::companion
