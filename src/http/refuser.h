#pragma once
// Answers the connections the server cannot take (internal to the layer):
// the answer goes out at once, then the client's remaining input is read
// and dropped for a moment before the close, so that a reset cannot destroy
// the answer before the client has read it. refuse() may be called from any
// thread; one thread of its own does the waiting.
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net.h"

namespace talmora::http {

class Refuser {
 public:
  // Refused sockets waiting to close, at most; more are closed at once.
  static constexpr size_t kMaxHeld = 128;

  explicit Refuser(std::string answer);
  ~Refuser();  // closes what it still holds
  Refuser(const Refuser&) = delete;
  Refuser& operator=(const Refuser&) = delete;

  // Takes fd: sends the answer and closes it, at once when many are
  // already waiting to close.
  void refuse(net::Socket fd);

 private:
  void loop();

  const std::string answer_;
  net::Socket wake_;
  std::mutex mu_;
  std::vector<net::Socket> incoming_;
  size_t held_ = 0;  // incoming_ and those the loop waits on
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace talmora::http
