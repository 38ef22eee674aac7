#include "dbus_notifier.h"

// Before sd-bus, so that its macros never meet ours.
#include "bus_thread.h"
#include "task_threads.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <functional>
#include <map>

namespace talmora::platform {
namespace {

constexpr const char* kDest = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr uint64_t kCallTimeoutUs = 5'000'000;

}  // namespace

struct DbusNotifier::Impl {
  std::unique_ptr<BusThread> bus;
  TaskThreads clicks;
  // Bus thread only: what a click on each shown notification does.
  std::map<uint32_t, std::function<void()>> pending;
  sd_bus_slot* actionSlot = nullptr;
  sd_bus_slot* closedSlot = nullptr;

  ~Impl() {
    if (bus) {
      bus->call([this](sd_bus*) {
        sd_bus_slot_unref(actionSlot);
        sd_bus_slot_unref(closedSlot);
      });
    }
    bus.reset();  // before the click threads are waited for
  }

  static int onAction(sd_bus_message* m, void* ud, sd_bus_error*) {
    auto* self = static_cast<Impl*>(ud);
    uint32_t id = 0;
    const char* key = nullptr;
    if (sd_bus_message_read(m, "us", &id, &key) < 0 || std::strcmp(key, "default") != 0) return 0;
    auto it = self->pending.find(id);
    if (it == self->pending.end()) return 0;  // another program's, or done already
    self->clicks.run(std::move(it->second));
    self->pending.erase(it);
    return 0;
  }

  static int onClosed(sd_bus_message* m, void* ud, sd_bus_error*) {
    uint32_t id = 0;
    if (sd_bus_message_read(m, "u", &id) >= 0) static_cast<Impl*>(ud)->pending.erase(id);
    return 0;
  }

  void watchL(sd_bus* b) {
    sd_bus_match_signal(b, &actionSlot, nullptr, kPath, kDest, "ActionInvoked", onAction, this);
    sd_bus_match_signal(b, &closedSlot, nullptr, kPath, kDest, "NotificationClosed", onClosed, this);
  }

  Status notifyL(sd_bus* b, Notification& n) {
    sd_bus_message* msg = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(b, &msg, kDest, kPath, kDest, "Notify");
    if (r >= 0) r = sd_bus_message_append(msg, "susss", "Talmora Transfer", 0u, "talmora-transfer", n.title.c_str(),
                                          n.text.c_str());
    // "default" is the action of a click on the notification itself.
    if (r >= 0 && n.onClick) r = sd_bus_message_append(msg, "as", 2, "default", "Talmora Transfer");
    if (r >= 0 && !n.onClick) r = sd_bus_message_append(msg, "as", 0);
    if (r >= 0) r = sd_bus_message_append(msg, "a{sv}i", 0, -1);
    if (r >= 0) r = sd_bus_call(b, msg, kCallTimeoutUs, &err, &reply);
    uint32_t id = 0;
    if (r >= 0) r = sd_bus_message_read(reply, "u", &id);
    std::string why = err.message ? err.message : (r < 0 ? std::strerror(-r) : "");
    sd_bus_error_free(&err);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(msg);
    if (r < 0) return Error{"no notification shown: " + why};
    if (n.onClick) pending[id] = std::move(n.onClick);
    return {};
  }
};

DbusNotifier::DbusNotifier(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DbusNotifier::~DbusNotifier() = default;

Result<std::shared_ptr<DbusNotifier>> DbusNotifier::open() {
  auto bus = BusThread::open(BusKind::Session);
  if (!bus) return bus.error();
  auto impl = std::make_unique<Impl>();
  impl->bus = std::move(*bus);
  Impl* p = impl.get();
  if (!impl->bus->call([p](sd_bus* b) { p->watchL(b); })) return Error{"the session bus does not answer"};
  return std::shared_ptr<DbusNotifier>(new DbusNotifier(std::move(impl)));
}

Status DbusNotifier::notify(Notification n) {
  Status st = Error{"the session bus does not answer"};
  Impl* p = impl_.get();
  impl_->bus->call([&](sd_bus* b) { st = p->notifyL(b, n); }, std::chrono::seconds(6));
  return st;
}

}  // namespace talmora::platform
