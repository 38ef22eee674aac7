#pragma once
// Test fixtures for the D-Bus backends: a private dbus-daemon started by the
// test (and ended by its pid), made the session or the system bus of this
// process through the environment, and gdbus as an outside client.
// Single-threaded use per object.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace talmora::platform::testing {

class DbusDaemon {
 public:
  // Empty with the reason in *why when dbus-daemon is missing or fails.
  static std::unique_ptr<DbusDaemon> start(std::string* why);
  ~DbusDaemon();
  const std::string& address() const { return address_; }
  // Points DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS here.
  void becomeSessionBus() const;
  void becomeSystemBus() const;

 private:
  pid_t pid_ = -1;
  std::string address_;
};

struct Output {
  int exit = -1;
  std::string out;
};

// Runs argv (found on PATH) and waits for it, its standard output and
// errors collected.
Output run(const std::vector<std::string>& argv);

// gdbus call on the bus at address; the arguments in GVariant text form.
Output gdbusCall(const std::string& address, const std::string& dest, const std::string& path,
                 const std::string& method, const std::vector<std::string>& args = {});

}  // namespace talmora::platform::testing
