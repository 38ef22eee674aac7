#pragma once
// For the Windows backends' tests under Wine: the X side of the display Wine
// draws on, reached through the machine's own tools (xdotool, xclip), and a
// recorder of what low-level hooks see. A Unix program that Wine starts
// cannot be waited for, so each runs from a small shell script that leaves
// its output and status in files, which are waited for instead.
// Single-threaded use per object.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talmora::platform::testing {

// Why the X side cannot be used (no DISPLAY: not run with an Xvfb), or "".
std::string whyNoX();

struct UnixResult {
  bool finished = false;  // the script ended within its time
  int status = -1;
  std::string out, err;
};

// Runs `script` with /bin/sh on the machine (with the process's DISPLAY)
// and waits for it; `in` becomes the file named by $IN. Scripts that leave
// something running write its pid to standard output.
UnixResult runUnix(const std::string& script, const std::string& in = "",
                   std::chrono::seconds limit = std::chrono::seconds(30));

// Where the X server's pointer is.
std::optional<std::pair<int, int>> xPointer();

// xclip owning the CLIPBOARD selection with bytes as `target`; killed by its
// pid on destruction.
class XclipOwner {
 public:
  XclipOwner(const std::string& target, const std::string& bytes);
  ~XclipOwner();
  bool ok() const { return pid_ > 0; }

 private:
  long pid_ = 0;
  std::string dir_, file_;  // what xclip serves
};

// The CLIPBOARD selection as `target`, read by xclip; nullopt when it fails.
std::optional<std::string> xclipRead(const std::string& target);

// Waits until cond() is true, at most d.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds d = std::chrono::seconds(30));

// One event as a low-level hook saw it.
struct HookEvent {
  bool key = false;
  uint32_t message = 0;
  int32_t x = 0, y = 0;   // mouse
  uint32_t mouseData = 0;  // mouse
  uint32_t vk = 0, scan = 0;  // keys
  uint32_t flags = 0;
  uintptr_t extra = 0;
};

// Low-level mouse and keyboard hooks of its own thread that record every
// event and pass it on. Installed before a capture, it sees only what the
// capture lets through.
class HookRecorder {
 public:
  HookRecorder();
  ~HookRecorder();
  std::vector<HookEvent> events() const;
  // Waits until an event matching pred has been seen.
  bool waitFor(const std::function<bool(const HookEvent&)>& pred,
               std::chrono::milliseconds d = std::chrono::seconds(30)) const;
  void clear();
  void record(const HookEvent& e);

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<HookEvent> events_;
  DWORD threadId_ = 0;
  bool ready_ = false;
  std::thread th_;
};

// Input as a user's devices would give it: SendInput without our marker.
// Absolute positions are in pixels of the primary screen.
void userMoveTo(int x, int y, uintptr_t extra = 0);
void userMouse(uint32_t flags, uint32_t mouseData = 0, uintptr_t extra = 0);
void userKey(uint16_t scan, bool extended, bool down, uintptr_t extra = 0);

}  // namespace talmora::platform::testing
