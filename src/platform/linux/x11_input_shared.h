#pragma once
// What the X11 injection (engine threads) and the X11 capture (its own
// thread) both know: the grab and hold point, the last pointer position, our
// warps under way and the bookkeeping of what we injected. Every field is
// guarded by mu; no X call is made under it.
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "talmora/platform/injection_log.h"

namespace talmora::platform {

struct X11InputShared {
  std::string display;
  std::mutex mu;  // guards everything below
  bool grabbed = false;
  int hx = 0, hy = 0;  // hold point while grabbed
  bool havePos = false;
  int lastX = 0, lastY = 0;  // last position reported or placed by us
  // Bumped as one of our warps starts and again as it ends: a pointer query
  // that overlaps a warp may be stale and must not become lastX/lastY, or
  // the next look would report our own warp as the user's.
  uint64_t warpEpoch = 0;
  int warpsInFlight = 0;
  InjectionLog log;
  std::set<unsigned> keysDown;     // X key codes pressed by us
  std::set<unsigned> buttonsDown;  // X buttons pressed by us
  int wheelRemX = 0, wheelRemY = 0;
};

}  // namespace talmora::platform
