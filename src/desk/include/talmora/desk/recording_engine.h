#pragma once
// A LinkEngine that only records what the link tells it, for tests and the
// stand-in responder. Thread-safe.
#include <condition_variable>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "talmora/desk/link_seams.h"

namespace talmora::desk {

class RecordingEngine final : public LinkEngine {
 public:
  void SetSender(MsgSender send) override;
  void SetConnected(bool connected) override;
  void OnMsg(const Msg& m) override;
  void OnDisconnect() override;

  // Called on the reader task for each message, after recording it.
  void setOnMsg(std::function<void(const Msg&)> f);

  MsgSender sender() const;
  bool connected() const;
  int disconnects() const;
  std::vector<Msg> msgs() const;
  // Waits until at least n messages were recorded; false on time-out.
  bool waitMsgs(size_t n, std::chrono::milliseconds d) const;
  // Waits until the link has told of its end; false on time-out.
  bool waitDisconnect(std::chrono::milliseconds d) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  MsgSender send_;
  bool connected_ = false;
  int disconnects_ = 0;
  std::vector<Msg> msgs_;
  std::function<void(const Msg&)> onMsg_;
};

}  // namespace talmora::desk
