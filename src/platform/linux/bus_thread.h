#pragma once
// One D-Bus connection (sd-bus) and the one thread that owns it: the thread
// runs the bus's event loop, and everything that touches the connection runs
// on it, posted from other threads. post and call are safe from any thread;
// call never from the bus thread itself. Keeps sd-bus's header out of users.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "connection_thread.h"
#include "talmora/util/result.h"

struct sd_bus;

namespace talmora::platform {

enum class BusKind {
  Session,  // from DBUS_SESSION_BUS_ADDRESS, else the user's standard socket
  System,   // from DBUS_SYSTEM_BUS_ADDRESS, else the standard socket
};

class BusThread {
 public:
  // Connects and starts the thread. Fails with the reason when the bus
  // cannot be reached.
  static Result<std::unique_ptr<BusThread>> open(BusKind kind);
  // Runs what was posted, then ends the thread and the connection.
  ~BusThread();

  // Runs fn on the bus thread soon; dropped once the connection has broken.
  void post(std::function<void(sd_bus*)> fn);
  // Runs fn on the bus thread and waits for it, at most for `wait`. False
  // when it did not run in time or the connection has broken.
  bool call(std::function<void(sd_bus*)> fn, std::chrono::milliseconds wait = std::chrono::seconds(5));
  // The unique name of this connection on the bus (":1.42").
  const std::string& uniqueName() const { return unique_; }
  bool broken() const;

  BusThread(const BusThread&) = delete;
  BusThread& operator=(const BusThread&) = delete;

 private:
  explicit BusThread(sd_bus* bus);
  void run();
  bool runPosted();

  sd_bus* bus_;
  std::string unique_;
  ConnectionThread loop_;
  mutable std::mutex mu_;  // guards the two below
  std::deque<std::function<void(sd_bus*)>> posted_;
  bool broken_ = false;
};

}  // namespace talmora::platform
