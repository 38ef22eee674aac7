#pragma once
// Desktop notifications ("balloons"): a title, a text, and what a click on
// the notification does. Implementations are thread-safe; onClick never runs
// on the thread that owns the connection to the desktop.
#include <functional>
#include <string>

#include "talmora/util/result.h"

namespace talmora::platform {

struct Notification {
  std::string title;
  std::string text;
  std::function<void()> onClick;  // may be empty
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows n without waiting for the user. Fails when it cannot be shown.
  virtual Status notify(Notification n) = 0;
};

}  // namespace talmora::platform
