#pragma once
// What the Windows injection (engine threads) and capture (its hook thread)
// both know: whether the cursor is held and where, and the mark that our
// own injected events carry so that the hooks let them pass.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace talmora::platform {

// dwExtraInfo of every event we inject; ordinary input carries 0 there.
inline constexpr uint32_t kWin32InjectionMarker = 0x544C4D52;

struct Win32InputShared {
  std::atomic<bool> grabbed{false};
  std::mutex mu;  // guards cx and cy
  int32_t cx = 0, cy = 0;  // hold point while grabbed
};

}  // namespace talmora::platform
