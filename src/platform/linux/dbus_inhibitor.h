#pragma once
// Keeping the computer awake on Linux: a logind inhibitor lock ("sleep:idle",
// mode "block") taken over the system bus, held as the file descriptor
// logind hands out and given back by closing it. The bus work runs on the
// connection's own thread. Thread-safe.
#include <memory>

#include "talmora/platform/inhibitor.h"
#include "talmora/util/result.h"

namespace talmora::platform {

class DbusInhibitor final : public Inhibitor {
 public:
  // Connects to the system bus; fails with the reason when there is none.
  static Result<std::shared_ptr<DbusInhibitor>> open();
  ~DbusInhibitor() override;  // releases

  // Fails when logind does not grant the lock.
  Status hold() override;
  void release() override;
  bool held() const override;

  DbusInhibitor(const DbusInhibitor&) = delete;
  DbusInhibitor& operator=(const DbusInhibitor&) = delete;

 private:
  struct Impl;
  explicit DbusInhibitor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace talmora::platform
