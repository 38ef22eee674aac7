#pragma once
// Test fixtures for the X11 backends: a private Xvfb server, independent X
// tools (xdotool, xclip) run against it, and a small X client that records the
// key and button events it receives. Single-threaded use per object.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

namespace talmora::platform::testing {

// An Xvfb on a display number it picks itself, with no TCP listener; killed
// by its pid on destruction.
class Xvfb {
 public:
  static constexpr int kWidth = 1280, kHeight = 800;
  // Empty with the reason in *why when Xvfb is missing or does not come up.
  static std::unique_ptr<Xvfb> start(std::string* why);
  ~Xvfb();
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct ToolResult {
  int exit = -1;
  std::string out;
};

// Runs argv with DISPLAY set and waits for it; feeds in to its standard input.
ToolResult runTool(const std::string& display, const std::vector<std::string>& argv, const std::string& in = "");

// A tool left running (xclip serving a selection); killed by its pid.
class Background {
 public:
  Background(const std::string& display, const std::vector<std::string>& argv, const std::string& in);
  ~Background();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The names of the first-level key symbols the server maps to key codes.
std::vector<std::string> keysymNames(const std::string& display, const std::vector<unsigned>& keycodes);

// Where the pointer is, as xdotool tells it.
bool pointerAt(const std::string& display, int* x, int* y);

struct XEv {
  enum Kind { Key, Button } kind;
  unsigned code;  // key code or button
  bool down;
  friend bool operator==(const XEv&, const XEv&) = default;
};

// A test X client with its own connection and a thread that serves it; the
// derived client's run() ends when stop_ is set (under mu_) or wake_ fires.
class XClientThread {
 public:
  bool ok() const { return dpy_ != nullptr; }

 protected:
  // Starts run() once the connection and window are set up.
  void startThread(void* dpy, unsigned long win);
  // Ends the thread and the connection; derived destructors call it first,
  // while their own members still live.
  void stopThread();
  virtual void run() = 0;
  ~XClientThread() = default;

  void* dpy_ = nullptr;
  unsigned long win_ = 0;
  std::mutex mu_;
  bool stop_ = false;
  int wake_[2] = {-1, -1};
  std::thread th_;
};

// A focused window over the whole screen that records key and button events.
class Recorder : public XClientThread {
 public:
  explicit Recorder(const std::string& display);
  ~Recorder();
  // Waits until at least n events arrived.
  bool waitCount(size_t n, std::chrono::milliseconds d = std::chrono::seconds(5));
  // Waits until e arrived. Events come in the server's order, so a marker
  // sent last shows that everything sent before it is in.
  bool waitFor(const XEv& e, std::chrono::milliseconds d = std::chrono::seconds(5));
  std::vector<XEv> events();
  // Whether another client holds the keyboard grab now.
  bool keyboardGrabbedElsewhere();
  // Moves the pointer as a plain client would (a warp: no raw motion).
  void warp(int x, int y);

 private:
  void run() override;
  std::condition_variable cv_;
  std::vector<XEv> evs_;
};

// A plain selection owner of CLIPBOARD that offers several targets at once
// (as browsers do); each target's bytes are sent whole.
class MultiOwner : public XClientThread {
 public:
  MultiOwner(const std::string& display, std::vector<std::pair<std::string, std::string>> targets);
  ~MultiOwner();
  // Targets asked for, in order (TARGETS included).
  std::vector<std::string> asked();

 private:
  void run() override;
  std::vector<std::pair<std::string, std::string>> targets_;
  std::vector<std::string> asked_;
};

// Polls cond until it holds or d passes.
template <typename F>
bool eventually(F cond, std::chrono::milliseconds d = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

}  // namespace talmora::platform::testing
