#pragma once
// Integration harness: runs the real program in a throw-away sandbox (its own
// HOME, XDG_CONFIG_HOME and save folder, a free port range) and talks to it
// over HTTP with libcurl. A Program or Client belongs to one test thread;
// Program's output capture runs on its own thread behind a mutex.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace talmora::itest {

using namespace std::chrono_literals;

// A folder made under $TMPDIR (or /tmp) and removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The places the program reads and writes. Keep one Sandbox across restarts
// to keep the settings.
class Sandbox {
 public:
  Sandbox();
  std::string home() const { return root_.path() + "/home"; }
  std::string xdgConfig() const { return root_.path() + "/config"; }
  std::string configFile() const { return xdgConfig() + "/Talmora Transfer/config.json"; }
  std::string dataDir() const { return xdgConfig() + "/Talmora Transfer"; }
  // The folder passed as -dir (created by the program, not here).
  std::string saveDir() const { return root_.path() + "/save"; }
  const std::string& root() const { return root_.path(); }
  // The program finds a stub xdg-open first in PATH; each call appends its
  // arguments as one line here, so no real browser ever opens.
  std::string binDir() const { return root_.path() + "/bin"; }
  std::string browserLog() const { return root_.path() + "/xdg-open.log"; }
  std::vector<std::string> browserCalls() const;

 private:
  TempDir root_;
};

// The first of `count` consecutive ports that are all free on 0.0.0.0,
// below the ephemeral range, and claimed for this test process so that no
// other test process running in parallel is handed an overlapping range.
int freePortRange(int count = 20);

// One running (or finished) program.
class Program {
 public:
  struct Options {
    std::vector<std::string> args;          // flags and paths, after the flags added below
    std::string program;                    // the executable; empty: build/talmora-transfer
    bool addNoBrowser = true;               // add -nobrowser (the sandbox's stub catches it anyway)
    bool addDir = true;                     // add -dir <sandbox save folder>
    bool addPort = true;                    // add -port <free range>
    bool waitBanner = true;                 // start() returns after the banner
    std::map<std::string, std::string> env; // on top of the sandbox's; "" unsets
    std::chrono::milliseconds timeout = 20s;
  };

  // Starts build/talmora-transfer. With waitBanner, fails the calling test
  // (and returns nullptr) when no banner appears in time.
  static std::unique_ptr<Program> start(const Sandbox& box, Options opts);
  static std::unique_ptr<Program> start(const Sandbox& box) { return start(box, Options{}); }
  ~Program();  // SIGTERM (then SIGKILL) to its pid, and reaps it

  pid_t pid() const { return pid_; }
  int basePort() const { return basePort_; }
  // The port it listens on (from /proc), 0 when it listens on none.
  int port() const { return port_; }
  // The PIN as printed in the banner, without the grouping space.
  const std::string& pin() const { return pin_; }

  // Output captured so far, split into lines without the line end.
  std::vector<std::string> lines() const;
  std::vector<std::string> stderrLines() const;
  std::string output() const;  // stdout as one text
  // Waits until a stdout line contains the text.
  bool waitForLine(const std::string& needle, std::chrono::milliseconds timeout = 10s) const;
  // Waits for the exit; the exit status, or nullopt on a timeout or a signal.
  std::optional<int> waitExit(std::chrono::milliseconds timeout = 20s);

 private:
  Program() = default;
  void readLoop(int fd, std::vector<std::string>* into, std::string* partial);
  bool waitBanner(std::chrono::milliseconds timeout);
  int findListenPort() const;

  pid_t pid_ = -1;
  bool reaped_ = false;
  int exitStatus_ = -1;
  int basePort_ = 0;
  int port_ = 0;
  std::string pin_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> out_, err_;
  std::string outPartial_, errPartial_;
  bool outClosed_ = false;
  bool errClosed_ = false;
  std::thread outReader_, errReader_;
};

struct Reply {
  long status = 0;  // 0 when the request failed
  std::string error;  // curl's error text when it failed
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent

  // First value of the header (name case-insensitive), "" when absent.
  std::string header(const std::string& name) const;
  std::vector<std::string> headerAll(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
  // The body as JSON (discarded value when it is not JSON).
  nlohmann::json json() const;
};

struct Call {
  std::string method = "GET";
  std::string path = "/";                // target: path and query
  std::optional<std::string> body;       // sent as is (with Content-Length)
  std::vector<std::string> headers;      // raw "Name: value" lines
  bool marker = false;                   // adds X-Requested-With: xtransfer
  bool withCookies = true;               // sends the client's cookie jar
  std::optional<std::string> hostHeader; // replaces the Host header
  std::chrono::milliseconds timeout = 15s;
};

// An HTTP client for one program. Non-host clients go to 127.0.0.2 (loopback,
// but a name the program does not trust); the host client connects to
// 127.0.0.1 with "Host: localhost:PORT". Cookies set by answers are kept and
// sent back.
class Client {
 public:
  enum class Kind { remote, host };
  Client(int port, Kind kind = Kind::remote, std::string sourceAddr = "");

  Reply request(const Call& c);
  Reply get(const std::string& path, std::vector<std::string> headers = {});
  // POST with the request marker and a JSON content type.
  Reply post(const std::string& path, const std::string& body, std::vector<std::string> headers = {});
  // POST {"pin": pin} to /api/login.
  Reply login(const std::string& pin);

  std::map<std::string, std::string>& cookies() { return cookies_; }
  int port() const { return port_; }

 private:
  int port_;
  Kind kind_;
  std::string source_;
  std::map<std::string, std::string> cookies_;
};

// Sends raw bytes to 127.0.0.1:port and returns what comes back until the
// server closes the connection or the timeout passes.
std::string rawExchange(int port, const std::string& bytes, std::chrono::milliseconds timeout = 10s);

// The program under test (set by CMake).
std::string programPath();

}  // namespace talmora::itest
