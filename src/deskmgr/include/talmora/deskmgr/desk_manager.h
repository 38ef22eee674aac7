#pragma once
// The shared desk as the rest of the program sees it: switched by the
// settings, it listens for the Mac app, answers discovery, admits one peer at
// a time through the handshake and runs the link with the engine, clipboard
// sync and file messages. Thread-safe: one mutex guards the state (taken
// before the engine's); no network wait happens under it except Stop's wait
// for the current link to end, whose teardown never takes it. Every task it
// starts is owned by a std::jthread (or the connection tasks) and ends on Stop.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "talmora/app/config.h"
#include "talmora/desk/clip_sync.h"
#include "talmora/desk/conn_tasks.h"
#include "talmora/desk/engine.h"
#include "talmora/desk/file_xfer.h"
#include "talmora/desk/link.h"
#include "talmora/desk/tcp.h"
#include "talmora/deskmgr/file_agent.h"
#include "talmora/deskmgr/file_offers.h"
#include "talmora/deskmgr/handshake_guard.h"
#include "talmora/platform/desk_platform.h"
#include "talmora/util/json.h"

namespace talmora {

inline constexpr std::chrono::milliseconds kDeskHelloDeadline{15'000};

// Seams for tests and for the program's wiring; the defaults are the program's.
struct DeskManagerOptions {
  // The platform pieces; newDeskPlatform() when empty.
  std::function<platform::DeskPlatform()> platform;
  std::string listenHost = "0.0.0.0";
  uint16_t discoveryPort = 8078;  // 0: a free one, see discoveryPort()
  // From the accepted connection to the peer's hello.
  std::chrono::milliseconds helloDeadline = kDeskHelloDeadline;
  consoleFn console;                // consoleLines when empty; lines come escaped
  std::function<bool()> isElevated;  // platform::isElevated when empty
  // Told the new settings after setConfig changed them (outside the lock).
  std::function<void(const DeskConfig&)> save;
  notifyFn notify;  // desktop notifications of the file agent; none when empty
  handshakeGuardOptions guard;
  desk::EngineOptions engine;
};

// clipOn / filesOn / acceptV1On: absent or true.
bool clipOn(const DeskConfig& c);
bool filesOn(const DeskConfig& c);
bool acceptV1On(const DeskConfig& c);

class DeskManager {  // the desk manager ("deskManager")
 public:
  // stop(), then the engine's status reports and the platform pieces end.
  ~DeskManager();
  DeskManager(const DeskManager&) = delete;
  DeskManager& operator=(const DeskManager&) = delete;

  // Starts the shared desk when the settings enable it and it is available.
  void start();
  // Switches off and returns once it is all over: the accept and discovery
  // tasks have ended and their sockets are closed, a current link's reader,
  // writer and ping tasks have ended, connections still in their handshake
  // are closed and their tasks ended, and the engine's status reports made
  // until then have been delivered. start() may follow. Not from an observer.
  void stop();
  // Applies new settings (normalised first).
  void setConfig(DeskConfig c);
  DeskConfig config() const;

  // The status object (sorted keys) of the desk routes.
  json status() const;
  // The engine's observer.
  void onStatus(const desk::Engine::Status& s);
  desk::Config engineConfig() const;
  uint8_t configFlags() const;
  void home();
  void setLocked(bool v);

  // Offers the outbox references of the shared paths to a connected Mac app
  // when file offers are on. Failures are ignored.
  void offerPathsToMac(const std::vector<std::string>& paths);
  // The next file serial, 0 when there is no file transfer.
  uint32_t nextFileSerial();
  // Where offers find the outbox references; set before anything is shared.
  void setOutboxRefs(outboxRefsFn refs);

  bool available() const { return available_; }
  // Ports bound by the running listener and discovery responder (0 when not).
  uint16_t linkPort() const;
  uint16_t discoveryPort() const { return discBound_.load(); }

 private:
  friend std::unique_ptr<DeskManager> newDeskManager(std::string, std::string, int, DeskConfig, DeskManagerOptions);
  DeskManager(std::string pin, std::string hostname, int httpPort, DeskConfig cfg, DeskManagerOptions opt);

  desk::Config engineConfigL() const;
  uint8_t configFlagsL() const;
  desk::Msg configMsgL() const;
  void startL();
  void stopL();
  void acceptLoop(desk::TcpListener* ln);
  void spawn(std::unique_ptr<desk::TcpStream> sock, std::unique_ptr<handshakeGuard::Ticket> ticket);
  void connTask(desk::TcpStream& sock, std::unique_ptr<handshakeGuard::Ticket> ticket, std::stop_token stop);
  void say(std::string line) const;

  const DeskManagerOptions opt_;
  const std::string pin_;
  const std::string hostname_;
  const int httpPort_;
  platform::DeskPlatform plat_;
  bool available_ = false;
  handshakeGuard guard_;
  std::unique_ptr<desk::Engine> eng_;
  std::unique_ptr<desk::ClipSync> clip_;  // null without a clipboard
  std::unique_ptr<deskFileAgent> fa_;
  std::unique_ptr<desk::FileXfer> fx_;

  mutable std::mutex mu_;
  DeskConfig cfg_;
  outboxRefsFn refs_;
  std::unique_ptr<desk::TcpListener> ln_;
  std::jthread acceptTask_;
  std::jthread discTask_;
  bool running_ = false;
  bool connected_ = false;
  std::string peerName_;
  desk::Rect peerBounds_;
  bool controlling_ = false, controlled_ = false;
  std::string clipNote_;
  desk::Link* curLink_ = nullptr;      // owned by its connection task
  desk::TcpStream* curSock_ = nullptr;  // the connection under curLink_
  desk::MsgSender curSend_;            // stays callable after the link ends
  std::atomic<uint16_t> discBound_{0};

  // A task per accepted connection; declared last, so it goes first, while
  // everything its tasks use still lives.
  desk::ConnTasks conns_;
};

// pin: the handshake PIN; hostname: sent in the hello and discovery answers;
// httpPort: the web service port announced in the hello.
std::unique_ptr<DeskManager> newDeskManager(std::string pin, std::string hostname, int httpPort, DeskConfig cfg,
                                            DeskManagerOptions opt = {});

}  // namespace talmora
