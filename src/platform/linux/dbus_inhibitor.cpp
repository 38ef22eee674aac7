#include "dbus_inhibitor.h"

// Before sd-bus, so that its macros never meet ours.
#include "bus_thread.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace talmora::platform {
struct DbusInhibitor::Impl {
  std::unique_ptr<BusThread> bus;
  mutable std::mutex mu;  // guards fd; held across a hold so two never race
  int fd = -1;

  // On the bus thread: asks logind for the lock; the descriptor, or the reason.
  static Result<int> inhibitL(sd_bus* b) {
    sd_bus_message* reply = nullptr;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    int r = sd_bus_call_method(b, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "Inhibit", &err, &reply, "ssss", "sleep:idle",
                               "Talmora Transfer", "Files are being transferred", "block");
    int fd = -1;
    if (r >= 0) r = sd_bus_message_read(reply, "h", &fd);
    // The reply owns its descriptor; ours must outlive it.
    if (r >= 0) fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    std::string why = err.message ? err.message : (r < 0 ? std::strerror(-r) : std::strerror(errno));
    sd_bus_error_free(&err);
    sd_bus_message_unref(reply);
    if (r < 0 || fd < 0) return Error{"no sleep inhibitor: " + why};
    return fd;
  }
};

DbusInhibitor::DbusInhibitor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DbusInhibitor::~DbusInhibitor() { release(); }

Result<std::shared_ptr<DbusInhibitor>> DbusInhibitor::open() {
  auto bus = BusThread::open(BusKind::System);
  if (!bus) return bus.error();
  auto impl = std::make_unique<Impl>();
  impl->bus = std::move(*bus);
  return std::shared_ptr<DbusInhibitor>(new DbusInhibitor(std::move(impl)));
}

Status DbusInhibitor::hold() {
  std::lock_guard lk(impl_->mu);
  if (impl_->fd >= 0) return {};
  Result<int> got = Error{"the system bus does not answer"};
  impl_->bus->call([&](sd_bus* b) { got = Impl::inhibitL(b); }, std::chrono::seconds(6));
  if (!got) return got.error();
  impl_->fd = *got;
  return {};
}

void DbusInhibitor::release() {
  std::lock_guard lk(impl_->mu);
  if (impl_->fd >= 0) ::close(impl_->fd);
  impl_->fd = -1;
}

bool DbusInhibitor::held() const {
  std::lock_guard lk(impl_->mu);
  return impl_->fd >= 0;
}

}  // namespace talmora::platform
