#pragma once
// Servers for the update tests, both on 127.0.0.2: nginx with a config of its
// own serving a folder (ranges included), and a small scripted server for the
// faults nginx cannot play. Each owns its process or threads and ends them in
// its destructor. Methods are thread-safe.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talmora::update::testing {

inline constexpr const char* kTestHost = "127.0.0.2";

// A free TCP port on 127.0.0.2.
int freePort();

class Nginx {
 public:
  // Serves `root` at http://127.0.0.2:port/; ok() false when it did not start.
  // `serverExtra` adds directives to the server block (such as limit_rate).
  // With a certificate and key (PEM files) it serves HTTPS instead.
  Nginx(const std::string& root, const std::string& workDir, const std::string& serverExtra = "",
        const std::string& certPem = "", const std::string& keyPem = "");
  ~Nginx();
  bool ok() const { return ok_; }
  std::string base() const;
  // One line per request: "<uri> <Range header or -> <status>".
  std::vector<std::string> accessLog() const;

 private:
  std::string work_;
  bool tls_ = false;
  int port_ = 0;
  pid_t pid_ = -1;
  bool ok_ = false;
};

// What the fault server does with one request for the executable.
struct Fault {
  enum Kind {
    Serve,        // 200, or 206 for "bytes=N-"
    Status,       // answer `status` with a short body
    StallAfter,   // serve, but stop sending after n body bytes and hold on
    DropAt,       // serve, but close the connection at byte n of the file
    ShortLength,  // Content-Length n (below the rest of the file), body cut there
    IgnoreRange,  // always 200 with the whole file
    TooLong,      // 200 with the file and n extra bytes
  };
  Kind kind = Serve;
  int64_t n = 0;
  int status = 200;
};

class FaultServer {
 public:
  // Serves `exe` at every path except the manifest path.
  explicit FaultServer(std::string exe);
  ~FaultServer();
  std::string base() const;
  // The manifest answer at "/update/talmora-transfer.json".
  void setManifest(int status, std::string body);
  // Faults for the next requests for the executable, one each; then Serve.
  void script(std::vector<Fault> faults);
  // Range headers of the executable requests so far ("" when none).
  std::vector<std::string> ranges() const;
  int manifestHits() const;
  // Lets stalled answers go (the connection closes).
  void releaseStalls();

 private:
  void acceptLoop();
  void handle(int fd);

  std::string exe_;
  int listen_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool release_ = false;
  int manifestStatus_ = 404;
  std::string manifest_;
  int manifestHits_ = 0;
  std::deque<Fault> script_;
  std::vector<std::string> ranges_;
  std::vector<int> conns_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace talmora::update::testing
