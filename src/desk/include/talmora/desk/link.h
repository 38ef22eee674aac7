#pragma once
// The running connection with one peer: a bounded send queue drained by one
// writer task, a ping task, and the reader (the caller of Run) dispatching
// frames to the engine and the frame consumers. send/sendRaw/SendMsg are safe
// from any number of threads; SetClip/SetFiles only before Run.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "talmora/desk/channel.h"
#include "talmora/desk/codec.h"
#include "talmora/desk/errors.h"
#include "talmora/desk/link_seams.h"
#include "talmora/util/clock.h"
#include "talmora/util/result.h"

namespace talmora::desk {

inline constexpr size_t kLinkQueueCap = 2048;
// The error of every operation on a link that has ended: error::link_closed.
const Error& errCloseT();

// A one-shot signal: raised once, never lowered. Thread-safe.
class DoneSignal {
 public:
  void raise();
  bool raised() const;
  void wait() const;
  // True when raised within d.
  bool waitFor(std::chrono::milliseconds d) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool raised_ = false;
};

struct LinkOptions {
  std::chrono::milliseconds pingPeriod{3000};
  const Clock* clock = nullptr;  // the system clock when null
  // Sees every received plaintext before dispatch, on the reader task; the
  // view lives only until it returns.
  std::function<void(std::string_view)> onFrame;
  // Told of each input or control message dropped because it does not
  // decode, on the reader task.
  std::function<void(std::string_view frame, const Error& why)> onDropped;
};

class Link {
 public:
  // Takes the Conn, installs this link's sender into eng and marks it
  // connected. Messages sent before Run wait in the queue.
  Link(Conn conn, LinkEngine& eng, LinkOptions opt = {});
  // Joins the writer and ping tasks; a writer blocked in a write returns only
  // once the owner has closed the stream, so close it first.
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  void SetClip(FrameConsumer* clip) { clip_ = clip; }
  void SetFiles(FrameConsumer* fx) { fx_ = fx; }

  // Encodes and queues m. On a full queue a MsgMove is dropped (success) and
  // everything else waits for room; errCloseT() once the link has ended.
  Status send(const Msg& m);
  Status SendMsg(const Msg& m) { return send(m); }
  // Queues one frame, waiting for room; errCloseT() once ended.
  Status sendRaw(OutFrame frame);
  // Senders for the engine and the frame consumers; valid beyond the Link.
  MsgSender msgSender() const;
  FrameSender rawSender() const;

  // Starts the writer and ping tasks, reads and dispatches until reading
  // fails, tears the link down, and returns. Call once.
  void Run();
  const DoneSignal& Done() const;
  // Why reading stopped: the connection's error (error::bad_frame for a
  // length it does not take, error::replay for a frame that fails its check,
  // error::eof for a peer that closed). Read it once Run has returned.
  const Error& ReadError() const { return readErr_; }

 private:
  struct Shared;
  void writer();
  void pingLoop();
  void dispatch(std::string_view p);
  void close();

  Conn conn_;
  LinkEngine& eng_;
  FrameConsumer* clip_ = nullptr;
  FrameConsumer* fx_ = nullptr;
  LinkOptions opt_;
  std::shared_ptr<Shared> sh_;
  std::once_flag once_;
  Error readErr_;
  std::jthread writer_;
  std::jthread pinger_;
};

std::unique_ptr<Link> NewLink(Conn conn, LinkEngine& eng, LinkOptions opt = {});

}  // namespace talmora::desk
