#pragma once
// What the link needs of its consumers: the engine (input and control
// messages) and the frame consumers (clipboard sync, file messages). The
// senders handed out stay callable for ever and are safe from any thread.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "talmora/desk/codec.h"
#include "talmora/util/result.h"

namespace talmora::desk {

// Encodes and queues one message; fails with errCloseT() once the link ended.
using MsgSender = std::function<Status(const Msg&)>;
// One frame plaintext waiting to be sent: head followed by body. The body is
// a view into a buffer that keep holds alive, so a large payload (a clipboard
// chunk) is sealed straight from the content instead of being copied into a
// fresh frame first. The owner must not change that buffer while it is shared.
struct OutFrame {
  // A frame in one piece converts implicitly, so senders take plain strings.
  OutFrame(std::string whole) : head(std::move(whole)) {}
  OutFrame(const char* whole) : head(whole) {}
  OutFrame(std::string h, std::shared_ptr<const void> k, std::string_view b)
      : head(std::move(h)), keep(std::move(k)), body(b) {}

  // The plaintext in one piece.
  std::string flat() const { return head + std::string(body); }

  std::string head;
  std::shared_ptr<const void> keep;
  std::string_view body;
};

// Queues one frame plaintext; fails with errCloseT() once ended.
using FrameSender = std::function<Status(OutFrame frame)>;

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
