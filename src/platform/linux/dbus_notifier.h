#pragma once
// Notifications on Linux desktops through org.freedesktop.Notifications on
// the session bus. A notification with an onClick offers the "default"
// action; the server's ActionInvoked for it runs onClick on a thread of its
// own, once. All bus work runs on the connection's own thread. Thread-safe.
#include <memory>

#include "talmora/platform/notifier.h"
#include "talmora/util/result.h"

namespace talmora::platform {

class DbusNotifier final : public Notifier {
 public:
  // Connects to the session bus; fails with the reason when there is none.
  static Result<std::shared_ptr<DbusNotifier>> open();
  ~DbusNotifier() override;

  // Fails when no notification server answers.
  Status notify(Notification n) override;

  DbusNotifier(const DbusNotifier&) = delete;
  DbusNotifier& operator=(const DbusNotifier&) = delete;

 private:
  struct Impl;
  explicit DbusNotifier(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace talmora::platform
