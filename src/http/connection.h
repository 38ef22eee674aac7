#pragma once
// One accepted TCP connection and its request loop (internal to the layer).
// Runs on its own thread; abortRead(), abortConnection(), shutdownNow() and
// mayGiveWay() may be called from any thread. Whatever goes wrong inside one
// connection (a parser exception included) ends that connection only.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "buffer_budget.h"
#include "net.h"
#include "talmora/http/handler.h"
#include "talmora/http/server.h"
#include "talmora/util/clock.h"
#include "talmora/util/result.h"

namespace talmora::http {

class Connection {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // fd: a non-blocking socket, so that every write can wait with a
  // deadline. budget: the shared allowance for buffers past kFreeBuffer;
  // null lets this connection's buffers grow up to the size limits
  // unaccounted.
  Connection(net::Socket fd, std::string remote, const ServerOptions& opts, const Handler& handler,
             BufferBudget* budget = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Serves requests until the connection ends. Does not close the fd.
  void run();

  // Any thread: breaks pending reads of the current body.
  void abortRead();
  // Any thread: ends the connection at once (no clean close).
  void abortConnection();
  // Any thread: used by Server::stop() and to make room at the cap.
  void shutdownNow();
  // Any thread: true while the connection does nothing useful (it waits for
  // or reads a request head, lingers after its last answer, or has waited
  // at least opts.stalledAfter for body bytes or for its client to take
  // more of an answer), so that a new connection may take its place.
  bool mayGiveWay(Time now) const;
  bool aborted() const { return aborted_.load(); }
  // Cut off or stopped: nothing more will be read or written.
  bool gone() const { return aborted_.load() || stopping_.load(); }
  net::Socket fd() const { return fd_; }
  // Fired when the connection is cut off or stopped, where the system's
  // shutdown does not wake a wait on the socket (else none).
  net::Socket stopWake() const { return stopWake_; }

  // Handler thread only, through Request and Response.
  Result<size_t> readBody(char* buf, size_t n);
  bool bodyReady();
  void setBodyDeadline(std::chrono::steady_clock::duration fromNow);
  // Sends all of data; false when the socket failed or the client took no
  // byte for opts.writeTimeout (the connection is then cut off).
  bool sendAll(std::string_view data);
  // count bytes of the file fd from offset (sendfile where the system has
  // it); returns the bytes sent. err is set
  // when the socket failed or stalled as in sendAll (a short count without
  // it is the file's end).
  int64_t sendFile(int fd, int64_t offset, int64_t count, bool& err);
  // What the response needs to frame itself.
  unsigned version() const { return version_; }
  bool requestKeepAlive() const;
  void markClose() { keepAlive_ = false; }
  // Called just before the head goes out: a body that cannot be skipped
  // afterwards makes this the connection's last answer.
  void prepareHead();
  void noteHeaderSent() { ex_.headerSent = true; }

  // The layer's clock (opts.clock): every deadline is on it.
  Time now() const { return clock_.steadyNow(); }
  // What to give poll() for a wait that ends at deadline on the layer's
  // clock (-1: none). A clock other than the system's moves only when a
  // test moves it, so such waits are cut into short slices that look at
  // it again: a poll that returns 0 has ended at the deadline only when
  // now() has reached it.
  int pollMs(Time deadline) const;

 private:
  friend struct DeadlineStream;
  struct Parser;

  // What the connection is doing, for mayGiveWay().
  enum class Phase : uint8_t { idle, busy, body, writing };
  struct BodyWait;
  struct WriteWait;

  // Waits for input until deadline_; false on timeout, abort or error.
  enum class Wait { ready, timeout, aborted, error };
  // handOverBy: a moment of real time (steady_clock) at which the wait
  // ends too, as a timeout; it is pacing, not a deadline.
  Wait waitReadable(Time deadline, Time handOverBy = Time::max());
  // The socket takes no more bytes: waits until it does. since: when the
  // last byte went out. False when opts.writeTimeout passed since then (the
  // connection is cut off) or poll failed.
  bool waitWritable(Time since);
  // Ends the connection with a reset (see resetOnClose).
  void cutOff();
  // Makes the close a reset: the unsent rest of an answer is dropped at once
  // instead of waiting in the kernel for a client that does not read, and
  // the client sees an error, never an end.
  void resetOnClose();
  // Raw socket read honouring deadline_ and the abort event; 0 without
  // `failed` is the client's close.
  size_t rawRead(char* buf, size_t n, std::error_code& failed);
  void serveRequests();
  // One request and its answer, in the steps below.
  void serveOne();
  // A fresh parser and Exchange for the next request.
  void startExchange();
  // The head read: the Request it makes, or nullopt for a malformed one
  // (answer 400).
  std::optional<Request> acceptHead();
  // Calls the handler; a fault in it becomes a 500 or a cut-off answer.
  void runHandler(Request& req, Response& res);
  // Finishes the answer and settles whether the connection goes on: the
  // body's unread rest is drained when it may be, or the connection ends.
  void endExchange(Response& res);
  // Reads the request head; 0 when it arrived, else the status to answer
  // (-1: close without one).
  int readHead();
  // Sends the layer's own answer (400, 431, 503) that no handler sees.
  void answer(int status);
  // The parser's buffer is full: lets it grow towards limit bytes.
  enum class Grow { grown, atLimit, noMemory };
  Grow growBuffer(size_t limit);
  // Gives back buffer memory and allowance the buffered bytes do not need.
  void settleBuffer();
  bool drainBody();
  void lingerClose();
  bool bodyComplete() const;
  bool bodyDrainable() const;
  Result<size_t> readBodyInner(char* buf, size_t n);
  // The rest of a body of known length, straight from the socket: what is
  // queued, waiting only while nothing is or, briefly, to gather more.
  Result<size_t> readDirect(char* buf, size_t n);
  // After abortRead(): the queued bytes of a body of known length, once.
  Result<size_t> lastLook(char* buf, size_t n);
  // Counts got bytes of a direct read; filled: it found no empty queue.
  void noteDirect(size_t got, bool filled);

  net::Socket fd_;
  net::Socket abortWake_;   // fired by abortRead()
  net::Socket stopWake_;  // see stopWake()
  int pollError_ = 0;     // of the last wait that failed
  std::string remote_;
  const ServerOptions& opts_;
  const Handler& handler_;
  const Clock& clock_;
  const bool realClock_;  // clock_ is the system's
  std::unique_ptr<Parser> parser_;
  BufferBudget* budget_;
  size_t granted_ = 0;  // taken from budget_

  // What one request and its answer have got to; a new request starts
  // from a fresh one.
  struct Exchange {
    Time bodyDeadline = Time::max();  // set by the handler
    int64_t declaredLength = -1;      // Content-Length of the body; -1: none or chunked
    int64_t bodyRead = 0;
    bool headerSent = false;
    bool expectContinue = false;
    bool continueSent = false;
    bool bodyFailed = false;
    bool bodyDone = false;
    bool bodyMalformed = false;  // the body's framing broke (answer 400)
    bool moreQueued = false;     // the last direct read stopped with bytes queued
    bool lookedLast = false;     // lastLook() has run
  };
  Exchange ex_;
  Time deadline_ = Time::max();
  // Orders the cross-thread abort calls before the end of the connection.
  std::mutex abortMu_;
  std::atomic<bool> aborted_{false};
  std::atomic<bool> readAborted_{false};
  std::atomic<Phase> phase_{Phase::idle};
  std::atomic<Time::rep> bodyWaitSince_{0};
  std::atomic<Time::rep> writeWaitSince_{0};
  std::atomic<bool> bodyStarted_{false};  // a body byte of this request has come (mayGiveWay reads it)
  bool keepAlive_ = true;
  std::atomic<bool> stopping_{false};
  unsigned version_ = 11;
};

// The layer's own plain-text answer for status (400, 431 or 503, the last
// with Retry-After), carrying opts.errorHeaders, closing the connection.
std::string layerAnswer(int status, const ServerOptions& opts);

// Splits a request target into its decoded path and raw query; false when
// the target is malformed.
bool splitTarget(std::string_view target, std::string& path, std::string& rawQuery);

}  // namespace talmora::http
