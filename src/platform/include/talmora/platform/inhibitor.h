#pragma once
// Keeps the computer from going to sleep while held, as transfers need; the
// display may still turn off. Implementations are thread-safe.
#include "talmora/util/result.h"

namespace talmora::platform {

class Inhibitor {
 public:
  virtual ~Inhibitor() = default;
  // Takes the hold; holding already succeeds without a second one.
  virtual Status hold() = 0;
  // Gives the hold back; without one it does nothing.
  virtual void release() = 0;
  virtual bool held() const = 0;
};

}  // namespace talmora::platform
