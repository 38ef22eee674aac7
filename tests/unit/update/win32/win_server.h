#pragma once
// A scripted HTTP server on 127.0.0.1 for the Windows build's update tests
// (Winsock): the manifest at "/update/talmora-transfer.json" and the
// executable at any other path, with the faults a download must survive.
// Owns its threads and ends them in its destructor; methods are thread-safe.
#include <winsock2.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talmora::update::testing {

// What the server does with one request for the executable.
struct Fault {
  enum Kind {
    Serve,        // 200, or 206 for "bytes=N-"
    Status,       // answer `status` with a short body
    StallAfter,   // serve, but stop after n body bytes and hold on
    DropAt,       // serve, but close the connection at byte n of the file
    IgnoreRange,  // always 200 with the whole file
    TooLong,      // 200 with the file and n extra bytes
    Silent,       // read the request, answer nothing, hold on
  };
  Kind kind = Serve;
  int64_t n = 0;
  int status = 200;
};

class WinServer {
 public:
  explicit WinServer(std::string exe);
  ~WinServer();
  WinServer(const WinServer&) = delete;
  WinServer& operator=(const WinServer&) = delete;
  std::string base() const;
  void setManifest(int status, std::string body);
  // Faults for the next requests, one each (the manifest's too when
  // `forManifest`); then Serve.
  void script(std::vector<Fault> faults, bool forManifest = false);
  // Range headers of the executable requests so far ("" when none).
  std::vector<std::string> ranges() const;
  std::vector<std::string> userAgents() const;

 private:
  void acceptLoop();
  void handle(SOCKET s);

  std::string exe_;
  SOCKET listen_ = INVALID_SOCKET;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  int manifestStatus_ = 404;
  std::string manifest_;
  bool scriptManifest_ = false;
  std::deque<Fault> script_;
  std::vector<std::string> ranges_, agents_;
  std::vector<SOCKET> conns_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 where nothing listens (it was free a moment ago).
int closedPort();

}  // namespace talmora::update::testing
