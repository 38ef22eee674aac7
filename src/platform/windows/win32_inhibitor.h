#pragma once
// Keeping the computer awake on Windows: SetThreadExecutionState with
// ES_CONTINUOUS | ES_SYSTEM_REQUIRED while held, ES_CONTINUOUS alone to give
// it back. Windows keeps the request per thread, so every call is made on
// the inhibitor's own thread, whichever thread holds or releases.
// Thread-safe. Only in the Windows build.
#include <cstdint>
#include <functional>
#include <memory>

#include "talmora/platform/inhibitor.h"
#include "talmora/util/result.h"

namespace talmora::platform {

class Win32Inhibitor final : public Inhibitor {
 public:
  // The system call: takes the flags, returns the previous state, 0 when it
  // failed. Tests give their own.
  using SetState = std::function<uint32_t(uint32_t flags)>;
  static constexpr uint32_t kHoldFlags = 0x80000001;     // ES_CONTINUOUS | ES_SYSTEM_REQUIRED
  static constexpr uint32_t kReleaseFlags = 0x80000000;  // ES_CONTINUOUS

  // setState empty means SetThreadExecutionState. Fails when the thread
  // cannot be made.
  static Result<std::shared_ptr<Win32Inhibitor>> open(SetState setState = {});
  ~Win32Inhibitor() override;  // releases and ends the thread

  // Fails when Windows refuses the request.
  Status hold() override;
  void release() override;
  bool held() const override;

  Win32Inhibitor(const Win32Inhibitor&) = delete;
  Win32Inhibitor& operator=(const Win32Inhibitor&) = delete;

 private:
  struct Impl;
  explicit Win32Inhibitor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace talmora::platform
