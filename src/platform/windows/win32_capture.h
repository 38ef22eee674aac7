#pragma once
// The shared desk's input capture on Windows: low-level mouse and keyboard
// hooks on a thread of their own, which feed every local event to the sink
// and swallow what it claims; events we injected ourselves (marked by the
// Win32Backend) pass untouched. Thread-safe. Only in the Windows build.
#include <memory>

#include "talmora/platform/desk_input.h"
#include "talmora/util/result.h"
#include "win32_inject.h"

namespace talmora::platform {

class Win32Capture final : public DeskCapturer {
 public:
  // Shares the backend's hold state.
  explicit Win32Capture(std::shared_ptr<Win32Backend> be);
  ~Win32Capture() override;  // stops

  void SetEngine(desk::Engine* eng) override;
  void SetSink(std::shared_ptr<InputSink> sink) override;
  // Starts the hook thread and returns once its hooks are in place. A hook
  // that Windows refuses leaves that kind of input uncaptured and is not an
  // error; only a thread that cannot be made is. Runs once.
  Status Start() override;
  // Removes the hooks and ends the thread; not from a sink's call.
  void Stop() override;
  // Whether both hooks are installed (for tests and the status).
  bool hooked() const;

  Win32Capture(const Win32Capture&) = delete;
  Win32Capture& operator=(const Win32Capture&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace talmora::platform
