#pragma once
// What the link needs of its consumers: the engine (input and control
// messages) and the frame consumers (clipboard sync, file messages). The
// senders handed out stay callable for ever and are safe from any thread.
#include <functional>
#include <string>
#include <string_view>

#include "talmora/desk/codec.h"
#include "talmora/util/result.h"

namespace talmora::desk {

// Encodes and queues one message; fails with errCloseT() once the link ended.
using MsgSender = std::function<Status(const Msg&)>;
// Queues one ready-made frame plaintext; fails with errCloseT() once ended.
using FrameSender = std::function<Status(std::string frame)>;

// The engine side of a link. NewLink installs the sender and marks the engine
// connected; OnMsg runs on the link's reader task; OnDisconnect is called
// exactly once when the link ends. A sender installed earlier stays valid
// (it then fails with errCloseT()), so the engine may keep it.
class LinkEngine {
 public:
  virtual ~LinkEngine() = default;
  virtual void SetSender(MsgSender send) = 0;
  virtual void SetConnected(bool connected) = 0;
  virtual void OnMsg(const Msg& m) = 0;
  virtual void OnDisconnect() = 0;
};

// A consumer of clipboard or file frames. OnFrame runs on the reader task with
// a non-empty plaintext, which lives only until OnFrame returns (it is the
// connection's read buffer); Detach is called once by the link's teardown.
class FrameConsumer {
 public:
  virtual ~FrameConsumer() = default;
  virtual void OnFrame(std::string_view frame) = 0;
  virtual void Detach() = 0;
};

}  // namespace talmora::desk
