#pragma once
// A stand-in for the panel's StatusNotifierWatcher on the session bus of
// this process: it records the items that register. Thread-safe.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bus_thread.h"

namespace talmora::platform::testing {

// A stand-in for the panel's StatusNotifierWatcher: records the items that
// register.
class StandInWatcher {
 public:
  StandInWatcher() {
    auto b = BusThread::open(BusKind::Session);
    EXPECT_TRUE(b) << b.error().text;
    if (!b) return;
    bus_ = std::move(*b);
    bus_->call([this](sd_bus* bus) {
      sd_bus_add_object_vtable(bus, &slot_, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", kVtable, this);
      EXPECT_GE(sd_bus_request_name(bus, "org.kde.StatusNotifierWatcher", 0), 0);
    });
  }
  ~StandInWatcher() {
    if (bus_) bus_->call([this](sd_bus*) { sd_bus_slot_unref(slot_); });
  }
  bool waitFor(size_t n, std::chrono::milliseconds d = std::chrono::seconds(10)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, d, [&] { return items_.size() >= n; });
  }
  std::vector<std::string> items() {
    std::lock_guard lk(mu_);
    return items_;
  }

 private:
  static int reg(sd_bus_message* m, void* ud, sd_bus_error*) {
    auto* self = static_cast<StandInWatcher*>(ud);
    const char* name = nullptr;
    if (sd_bus_message_read(m, "s", &name) < 0) return -EINVAL;
    {
      std::lock_guard lk(self->mu_);
      self->items_.push_back(name);
      self->cv_.notify_all();
    }
    return sd_bus_reply_method_return(m, "");
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", reg, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  std::unique_ptr<BusThread> bus_;
  sd_bus_slot* slot_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> items_;
};

}  // namespace talmora::platform::testing
