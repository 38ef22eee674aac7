#pragma once
// One HTTP request as a handler sees it. A Request belongs to the thread
// that runs its handler; only abortRead() and Signal::notify() may be called
// from other threads.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "talmora/http/headers.h"
#include "talmora/util/result.h"

namespace talmora::http {

class Connection;  // the layer's connection; opaque to handlers

// A one-shot wake-up that another thread can fire. Cheap to create.
class Signal {
 public:
  Signal();
  ~Signal();
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  // Wakes the waiter (now or when it starts waiting). Thread-safe.
  void notify();
  bool notified() const { return fired_.load(std::memory_order_acquire); }
  // The layer's wake-up handle, readable once notified; -1 when the system
  // had none to spare, and waiters then look at the flag every few
  // milliseconds instead.
  std::intptr_t wake() const { return wake_; }

 private:
  std::atomic<bool> fired_{false};
  std::intptr_t wake_;
};

enum class WaitResult { notified, timeout, clientGone };

class Request {
 public:
  Request(Connection* conn, std::string method, std::string target, Headers headers, std::string remoteAddr);

  const std::string& method() const { return method_; }
  // The request target as sent ("/api/up?key=..").
  const std::string& target() const { return target_; }
  // The percent-decoded path of the target.
  const std::string& path() const { return path_; }
  const std::string& rawQuery() const { return rawQuery_; }
  // First value of a query parameter, percent-decoded.
  std::optional<std::string> query(std::string_view name) const;
  const Headers& headers() const { return headers_; }
  std::string_view header(std::string_view name) const { return headers_.get(name); }
  // The peer as "ip:port" ("[::1]:port" for IPv6).
  const std::string& remoteAddr() const { return remoteAddr_; }
  // Content-Length of the body; nullopt when absent (or chunked).
  std::optional<int64_t> contentLength() const { return contentLength_; }
  // Value of the first cookie with that name.
  std::optional<std::string> cookie(std::string_view name) const;

  // Reads up to n body bytes. 0 means the body has ended. Fails when the
  // read deadline passes, the connection breaks or abortRead() was called.
  Result<size_t> read(char* buf, size_t n);
  // True when a read would not wait: body bytes are buffered or have
  // arrived, the body has ended, or the read was aborted.
  bool bodyReady();
  // The whole body; fails with the text "body too large" (and key
  // "too_large") past limit bytes, at once when Content-Length says so.
  Result<std::string> readBody(size_t limit);
  // Deadline for the body reads that follow (default: none; each wait for
  // body bytes still ends at the server's bodyTimeout).
  void setReadDeadline(std::chrono::steady_clock::duration fromNow);
  // Makes a pending or future body read fail at once; a body of known length
  // first hands over, once, the bytes already queued. Thread-safe.
  void abortRead();

  // Waits for the signal, the timeout, or the client hanging up, whichever
  // comes first. The connection is watched while waiting.
  WaitResult wait(Signal& signal, std::chrono::milliseconds timeout);

 private:
  friend class Connection;
  Connection* conn_;
  std::string method_, target_, path_, rawQuery_;
  Headers headers_;
  std::string remoteAddr_;
  std::optional<int64_t> contentLength_;
};

// "a%20b" -> "a b"; nullopt for a malformed escape. plusAsSpace for queries.
std::optional<std::string> percentDecode(std::string_view s, bool plusAsSpace);

}  // namespace talmora::http
