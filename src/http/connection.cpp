#include "connection.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <cstring>
#include <optional>

#include "talmora/http/error.h"
#include "talmora/http/request.h"
#include "talmora/http/response.h"

namespace talmora::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

// Beast's synchronous read concept over our poll-with-deadline socket reads.
struct DeadlineStream {
  Connection* c;

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, error_code& ec) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      std::error_code failed;
      size_t got = c->rawRead(static_cast<char*>(b.data()), b.size(), failed);
      if (failed) {
        // Beast passes the layer's own code through unchanged.
        ec = error_code(failed);
        return 0;
      }
      if (got == 0) {
        ec = boost::asio::error::eof;
        return 0;
      }
      ec = {};
      return got;
    }
    ec = {};
    return 0;
  }

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
};

struct Connection::Parser {
  // Its max_size is kFreeBuffer plus what the connection took from the
  // shared allowance; the capacity never passes it.
  beast::flat_buffer buffer{kFreeBuffer};
  std::optional<bhttp::request_parser<bhttp::buffer_body>> p;
};

// Marks the connection as waiting for body bytes while it lives.
struct Connection::BodyWait {
  Connection* c;
  explicit BodyWait(Connection* conn) : c(conn) {
    c->bodyWaitSince_.store(c->now().time_since_epoch().count(), std::memory_order_relaxed);
    c->phase_.store(Phase::body, std::memory_order_release);
  }
  ~BodyWait() { c->phase_.store(Phase::busy, std::memory_order_release); }
};

// Marks the connection as waiting for its client to take more bytes while
// it lives; the layer's own answers are written in other phases too.
struct Connection::WriteWait {
  Connection* c;
  Phase before;
  WriteWait(Connection* conn, Time since) : c(conn), before(conn->phase_.load()) {
    c->writeWaitSince_.store(since.time_since_epoch().count(), std::memory_order_relaxed);
    c->phase_.store(Phase::writing, std::memory_order_release);
  }
  ~WriteWait() { c->phase_.store(before, std::memory_order_release); }
};

namespace {

constexpr size_t kLingerBytes = 4 << 20;
// The parser reads no more than its buffer has room for, so a large chunked
// body gets a large buffer when the allowance has room (one read then moves
// up to 64 KiB); idle connections give it back.
constexpr size_t kBodyBuffer = 1 << 20;
// A body of known length skips the parser's buffer and is read straight into
// the caller's. A read that found part of what it asked for and then an
// empty queue waits this long at most for more before it hands over what it
// has: a fast stream still fills large buffers, and bytes from a client that
// pauses reach the handler at once all the same.
constexpr auto kGatherWait = std::chrono::milliseconds(2);
// Reads that already hold this much hand it over without waiting.
constexpr size_t kGatherEnough = 256 << 10;
// The last chunk line and the trailer together may be as long as a head;
// the buffer also holds the CRLF that ended the chunk before them.
constexpr size_t kTrailerSlack = 2;
constexpr auto kLinger = std::chrono::milliseconds(500);

// How often a wait on a clock that only a test moves looks at it again.
constexpr int kMovedClockSliceMs = 5;

// poll()'s timeout for a wait until deadline, rounded up so that a wait
// that returns 0 has reached it (-1: no deadline).
int msUntil(Connection::Time deadline, Connection::Time now) {
  if (deadline == Connection::Time::max()) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(left + 1, 1 << 30));
}

// The shorter of two poll() timeouts (-1: none).
int sooner(int a, int b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); }

}  // namespace

Connection::Connection(net::Socket fd, std::string remote, const ServerOptions& opts, const Handler& handler,
                       BufferBudget* budget)
    : fd_(fd),
      abortWake_(net::newWake()),
      stopWake_(net::newStopWake()),
      remote_(std::move(remote)),
      opts_(opts),
      handler_(handler),
      clock_(*opts.clock),
      realClock_(opts.clock == &systemClock()),
      parser_(std::make_unique<Parser>()),
      budget_(budget) {}

Connection::~Connection() {
  if (budget_) budget_->give(granted_);
  std::lock_guard lk(abortMu_);
  net::close(abortWake_);
  net::close(stopWake_);
}

bool Connection::mayGiveWay(Time now) const {
  switch (phase_.load(std::memory_order_acquire)) {
    case Phase::idle: return true;
    case Phase::busy: return false;
    case Phase::writing: {
      Time since{std::chrono::steady_clock::duration(writeWaitSince_.load(std::memory_order_relaxed))};
      return now - since >= opts_.stalledAfter;
    }
    case Phase::body: break;
  }
  // A body none of which has come yet has given nothing; browsers send it
  // right behind its head.
  if (!bodyStarted_.load(std::memory_order_relaxed)) return true;
  Time since{std::chrono::steady_clock::duration(bodyWaitSince_.load(std::memory_order_relaxed))};
  return now - since >= opts_.stalledAfter;
}

Connection::Grow Connection::growBuffer(size_t limit) {
  auto& b = parser_->buffer;
  const size_t cur = b.max_size();
  if (cur >= limit) return Grow::atLimit;
  const size_t next = std::min(limit, std::max(cur * 2, kFreeBuffer));
  const size_t need = next - std::max(cur, kFreeBuffer);
  if (budget_) {
    if (!budget_->take(need)) return Grow::noMemory;
    granted_ += need;
  }
  b.max_size(next);
  return Grow::grown;
}

void Connection::settleBuffer() {
  auto& b = parser_->buffer;
  if (b.capacity() > kFreeBuffer || b.size() == 0) b.shrink_to_fit();
  const size_t keep = std::max(b.capacity(), kFreeBuffer);
  if (keep >= b.max_size()) return;
  const size_t back = std::min(granted_, b.max_size() - keep);
  if (budget_) budget_->give(back);
  granted_ -= back;
  b.max_size(keep);
}

void Connection::abortRead() {
  std::lock_guard lk(abortMu_);
  readAborted_ = true;
  net::fire(abortWake_);
}

void Connection::abortConnection() {
  std::lock_guard lk(abortMu_);
  aborted_ = true;
  net::shutdownBoth(fd_);
  net::fire(stopWake_);
}

void Connection::shutdownNow() {
  std::lock_guard lk(abortMu_);
  stopping_ = true;
  // An answer cut off mid-write goes with a reset, as at the write limit.
  if (phase_.load(std::memory_order_acquire) == Phase::writing) resetOnClose();
  net::shutdownBoth(fd_);
  net::fire(stopWake_);
}

void Connection::resetOnClose() { net::resetOnClose(fd_); }

bool Connection::requestKeepAlive() const {
  return keepAlive_ && !stopping_ && !aborted_ && parser_->p && parser_->p->keep_alive();
}

int Connection::pollMs(Time deadline) const {
  const int ms = msUntil(deadline, now());
  if (realClock_) return ms;
  return sooner(ms, kMovedClockSliceMs);
}

Connection::Wait Connection::waitReadable(Time deadline, Time handOverBy) {
  for (;;) {
    const bool pacing = handOverBy != Time::max();
    int r = net::waitInput(fd_, abortWake_, stopWake_,
                           sooner(pollMs(deadline), pacing ? msUntil(handOverBy, std::chrono::steady_clock::now()) : -1),
                           &pollError_);
    if (r == net::kPollInterrupted) continue;
    if (r < 0) return Wait::error;
    if (r & net::kAbortFired) return Wait::aborted;
    // The stop wake, where there is one, stands for the shutdown that the
    // system does not report: the read that follows sees the end.
    if (r & (net::kInput | net::kStopFired)) return Wait::ready;
    if (r == 0 && (now() >= deadline || (pacing && std::chrono::steady_clock::now() >= handOverBy))) {
      return Wait::timeout;
    }
  }
}

size_t Connection::rawRead(char* buf, size_t n, std::error_code& failed) {
  failed = {};
  // Data already waiting needs no poll; a busy upload then costs one
  // syscall per read instead of two.
  if (!readAborted_ && now() < deadline_) {
    net::Io got = net::recvNow(fd_, buf, n);
    if (got.n >= 0) return static_cast<size_t>(got.n);
    if (got.err == net::IoErr::failed) {
      failed = error::broken;
      return 0;
    }
  }
  for (;;) {
    switch (waitReadable(deadline_)) {
      case Wait::timeout: failed = error::timeout; return 0;
      case Wait::aborted: failed = error::aborted; return 0;
      case Wait::error: failed = error::broken; return 0;
      case Wait::ready: break;
    }
    net::Io got = net::recvNow(fd_, buf, n);
    if (got.n >= 0) return static_cast<size_t>(got.n);
    if (got.err != net::IoErr::failed) continue;
    failed = error::broken;
    return 0;
  }
}

bool Connection::waitWritable(Time since) {
  WriteWait waiting(this, since);
  const auto deadline = since + opts_.writeTimeout;
  for (;;) {
    net::PollItem p[2] = {{fd_, net::kWritable, 0}, {stopWake_, net::kReadable, 0}};
    int r = net::poll(p, 2, pollMs(deadline));
    if (r == net::kPollInterrupted) continue;
    if (r < 0) return false;
    // A stop the system does not report to the wait ends it here; a
    // hang-up or error shows in the next write.
    if (p[1].got) return false;
    if (r > 0) return true;
    if (now() >= deadline) {
      cutOff();
      return false;
    }
  }
}

void Connection::cutOff() {
  resetOnClose();
  std::lock_guard lk(abortMu_);
  aborted_ = true;
}

bool Connection::sendAll(std::string_view data) {
  // The deadline is on progress: it counts from the last byte that went
  // out, so a slow reader is never cut off while it keeps reading.
  std::optional<Time> stuckSince;
  while (!data.empty()) {
    net::Io w = net::sendNow(fd_, data.data(), data.size());
    if (w.n > 0) {
      data.remove_prefix(static_cast<size_t>(w.n));
      stuckSince.reset();
      continue;
    }
    if (w.err == net::IoErr::interrupted) continue;
    if (w.err == net::IoErr::again) {
      if (!stuckSince) stuckSince = now();
      if (!waitWritable(*stuckSince)) return false;
      continue;
    }
    return false;
  }
  return true;
}

int64_t Connection::sendFile(int fd, int64_t offset, int64_t count, bool& err) {
  err = false;
  int64_t sent = 0;
  std::optional<Time> stuckSince;
  while (sent < count) {
    net::Io w = net::sendFile(fd_, fd, offset + sent, static_cast<size_t>(count - sent));
    if (w.n < 0) {
      if (w.err == net::IoErr::interrupted) continue;
      if (w.err == net::IoErr::again) {
        if (!stuckSince) stuckSince = now();
        if (waitWritable(*stuckSince)) continue;
      }
      err = true;
      break;
    }
    if (w.n == 0) break;  // the file ended early
    sent += w.n;
    stuckSince.reset();
  }
  return sent;
}

void Connection::setBodyDeadline(std::chrono::steady_clock::duration fromNow) { ex_.bodyDeadline = now() + fromNow; }

bool Connection::bodyComplete() const { return ex_.bodyDone || (parser_->p && parser_->p->is_done()); }

Result<size_t> Connection::readBody(char* buf, size_t n) {
  if (n == 0 || bodyComplete()) return size_t{0};
  if (ex_.bodyFailed) return Error{"body read failed earlier", "", EIO};
  if (readAborted_) {
    auto r = lastLook(buf, n);
    if (!r) ex_.bodyFailed = true;
    return r;
  }
  if (ex_.expectContinue && !ex_.continueSent && !ex_.headerSent) {
    ex_.continueSent = true;
    if (!sendAll("HTTP/1.1 100 Continue\r\n\r\n")) {
      ex_.bodyFailed = true;
      return Error{"write failed", "", EPIPE};
    }
  }
  // Each wait for body bytes ends at the body limit, so a body that never
  // comes holds its connection for bounded time whatever the handler set.
  deadline_ = std::min(ex_.bodyDeadline, now() + opts_.bodyTimeout);
  Result<size_t> r = size_t{0};
  try {
    r = readBodyInner(buf, n);
  } catch (...) {
    // Nothing the parser throws may reach the handler's code.
    r = Error{"body: read failed", "", EIO};
  }
  if (!r) ex_.bodyFailed = true;
  return r;
}

Result<size_t> Connection::lastLook(char* buf, size_t n) {
  // A cut-off body hands over, once and without waiting, what had already
  // reached us, so that an upload keeps every byte the client got across.
  const Error aborted = toError(error::aborted);
  if (ex_.lookedLast || ex_.declaredLength < 0) return aborted;
  ex_.lookedLast = true;
  if (parser_->buffer.size() > 0) {
    // Body bytes the parser holds are handed out without a socket read.
    try {
      return readBodyInner(buf, n);
    } catch (...) {
      return Error{"body: read failed", "", EIO};
    }
  }
  n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), ex_.declaredLength - ex_.bodyRead));
  net::Io k = net::recvNow(fd_, buf, n);
  if (k.n <= 0) return aborted;
  noteDirect(static_cast<size_t>(k.n), false);
  return static_cast<size_t>(k.n);
}

void Connection::noteDirect(size_t got, bool filled) {
  ex_.moreQueued = filled;
  ex_.bodyRead += static_cast<int64_t>(got);
  if (got > 0) bodyStarted_.store(true, std::memory_order_relaxed);
  if (ex_.bodyRead == ex_.declaredLength) ex_.bodyDone = true;
}

Result<size_t> Connection::readDirect(char* buf, size_t n) {
  const int64_t left = ex_.declaredLength - ex_.bodyRead;
  n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), left));
  if (now() >= deadline_) return toError(error::timeout);
  BodyWait waiting(this);
  size_t got = 0;
  Time handOverBy{};
  for (;;) {
    net::Io k = net::recvNow(fd_, buf + got, n - got);
    if (k.n > 0) {
      if (got == 0) handOverBy = std::chrono::steady_clock::now() + kGatherWait;
      got += static_cast<size_t>(k.n);
      if (got == n) break;
      continue;
    }
    if (k.n == 0) {
      if (got > 0) break;  // the end shows on the next read
      return toError(error::closed);
    }
    if (k.err == net::IoErr::interrupted) continue;
    if (k.err != net::IoErr::again) {
      if (got > 0) break;
      return net::ioError("read", k.code);
    }
    // Nothing more is queued. What came is handed over unless a short
    // wait may still make it a large read.
    if (got >= kGatherEnough || (got > 0 && std::chrono::steady_clock::now() >= handOverBy)) break;
    Wait w = waitReadable(deadline_, got > 0 ? handOverBy : Time::max());
    if (w == Wait::ready) continue;
    if (got > 0) break;
    if (w == Wait::aborted) return lastLook(buf, n);
    if (w == Wait::error) return net::ioError("poll", pollError_);
    return toError(error::timeout);
  }
  // A read that filled its buffer may have left more queued; one that found
  // the queue empty has not.
  noteDirect(got, got == n);
  return got;
}

Result<size_t> Connection::readBodyInner(char* buf, size_t n) {
  auto& parser = *parser_->p;
  DeadlineStream stream{this};
  auto& buffer = parser_->buffer;
  // Everything the parser buffered has been handed out: the rest of a body
  // of known length is plain bytes up to its end, read straight into the
  // caller's buffer.
  if (ex_.declaredLength >= 0 && buffer.size() == 0 && parser.is_header_done()) return readDirect(buf, n);
  if (buffer.max_size() < kBodyBuffer && ex_.declaredLength < 0) {
    while (buffer.max_size() < kBodyBuffer && growBuffer(kBodyBuffer) == Grow::grown) {
    }
    buffer.reserve(buffer.max_size());
  }
  for (;;) {
    auto& body = parser.get().body();
    body.data = buf;
    body.size = n;
    body.more = true;
    error_code ec;
    try {
      BodyWait waiting(this);
      bhttp::read_some(stream, buffer, parser, ec);
    } catch (const std::length_error&) {
      // The parser cannot hold a trailer field this long.
      ex_.bodyMalformed = true;
      return Error{"body: trailer field too large", "", EIO};
    }
    size_t got = n - parser.get().body().size;
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec == bhttp::error::buffer_overflow) {
      // A chunk line or the trailer is longer than the buffer: it may grow
      // as far as a head may.
      switch (growBuffer(std::max(opts_.maxHeaderBytes + kTrailerSlack, buffer.max_size()))) {
        case Grow::grown: continue;
        case Grow::atLimit:
          ex_.bodyMalformed = true;
          return Error{"body: trailer too large", "", EIO};
        case Grow::noMemory: return Error{"body: no buffer memory", "", ENOMEM};
      }
    }
    if (ec) {
      if (const std::error_code own = ec; own.category() == errorCategory()) {
        return toError(static_cast<error>(own.value()));
      }
      if (ec == boost::asio::error::eof || ec == bhttp::error::partial_message) return toError(error::closed);
      if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category()) ex_.bodyMalformed = true;
      return Error{"body: " + ec.message(), "", EIO};
    }
    ex_.bodyRead += static_cast<int64_t>(got);
    if (got > 0) bodyStarted_.store(true, std::memory_order_relaxed);
    if (parser.is_done()) {
      ex_.bodyDone = true;
      return got;
    }
    if (got > 0) return got;
  }
}

bool Connection::bodyReady() {
  if (readAborted_ || bodyComplete() || parser_->buffer.size() > 0) return true;
  // A direct read stops early only when it found the queue empty.
  if (ex_.declaredLength >= 0) return ex_.moreQueued;
  net::PollItem p{fd_, net::kReadable, 0};
  return net::poll(&p, 1, 0) > 0;
}

bool Connection::bodyDrainable() const {
  return !readAborted_ && !ex_.bodyFailed && !(ex_.expectContinue && !ex_.continueSent) &&
         (ex_.declaredLength < 0 || ex_.declaredLength - ex_.bodyRead <= static_cast<int64_t>(opts_.maxDrainBytes));
}

void Connection::prepareHead() {
  if (readAborted_ || (!bodyComplete() && !bodyDrainable())) keepAlive_ = false;
}

std::string layerAnswer(int status, const ServerOptions& opts) {
  const char* reason = status == 431   ? "Request Header Fields Too Large"
                       : status == 503 ? "Service Unavailable"
                                       : "Bad Request";
  const std::string body = std::to_string(status) + " " + reason + "\n";
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n";
  if (status == 503) out += "Retry-After: " + std::to_string(kRetryAfterSeconds) + "\r\n";
  for (const auto& [name, value] : opts.errorHeaders) out += name + ": " + value + "\r\n";
  return out + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void Connection::answer(int status) { sendAll(layerAnswer(status, opts_)); }

bool Connection::drainBody() {
  deadline_ = now() + std::min(opts_.drainTimeout, opts_.bodyTimeout);
  char buf[16 * 1024];
  size_t total = 0;
  while (!bodyComplete()) {
    auto r = readBodyInner(buf, sizeof buf);
    if (!r) return false;
    total += *r;
    if (total > opts_.maxDrainBytes) return false;
  }
  return true;
}

void Connection::lingerClose() {
  // Closing with unread input makes the kernel send a reset, which can
  // destroy the answer before the client has read it.
  net::shutdownWrite(fd_);
  // A courtesy to the client in real time, not one of the layer's deadlines.
  auto until = std::chrono::steady_clock::now() + kLinger;
  char buf[16 * 1024];
  size_t total = 0;
  while (total < kLingerBytes && !stopping_) {
    net::PollItem p[2] = {{fd_, net::kReadable, 0}, {stopWake_, net::kReadable, 0}};
    int r = net::poll(p, 2, msUntil(until, std::chrono::steady_clock::now()));
    if (r <= 0 || p[1].got) break;
    net::Io n = net::recvNow(fd_, buf, sizeof buf);
    if (n.n < 0 && n.err != net::IoErr::failed) continue;
    if (n.n <= 0) break;
    total += static_cast<size_t>(n.n);
  }
}

void Connection::run() {
  try {
    serveRequests();
    phase_ = Phase::idle;
    if (!aborted_ && !stopping_) lingerClose();
  } catch (...) {
    // Nothing that goes wrong in one connection may end the others: this
    // one ends without a clean close.
  }
}

void Connection::serveRequests() {
  bool first = true;
  auto start = now();
  while (!stopping_ && !aborted_) {
    phase_ = Phase::idle;
    if (first) {
      deadline_ = start + opts_.headerTimeout;
    } else {
      if (parser_->buffer.size() == 0) {
        parser_->p.reset();
        settleBuffer();  // an idle connection holds no buffer
        if (waitReadable(now() + opts_.idleTimeout) != Wait::ready) break;
      }
      deadline_ = now() + opts_.headerTimeout;
    }
    serveOne();
    first = false;
    if (!keepAlive_) break;
  }
}

int Connection::readHead() {
  auto& buffer = parser_->buffer;
  auto& parser = *parser_->p;
  const size_t limit = opts_.maxHeaderBytes;
  // The parser takes the start line and complete fields as they come, so
  // its own limit covers only what is still buffered: the whole head is
  // counted here.
  size_t taken = 0;
  for (;;) {
    if (buffer.size() > 0) {
      error_code ec;
      size_t n = 0;
      try {
        n = parser.put(buffer.data(), ec);
      } catch (const std::length_error&) {
        // A field name or value longer than the parser can hold.
        return 431;
      }
      buffer.consume(n);
      taken += n;
      if (parser.is_header_done()) return taken > limit ? 431 : 0;
      if (ec == bhttp::error::header_limit) return 431;
      if (ec && ec != bhttp::error::need_more) return 400;
    }
    // Until the head ends, everything buffered belongs to it.
    if (taken + buffer.size() > limit) return 431;
    if (buffer.size() == buffer.max_size()) {
      switch (growBuffer(limit)) {
        case Grow::grown: break;
        case Grow::atLimit: return 431;
        case Grow::noMemory: return 503;
      }
    }
    // One byte past the limit is enough to know the head is too long.
    const size_t room =
        std::min({buffer.max_size() - buffer.size(), size_t{64} << 10, limit + 1 - taken - buffer.size()});
    std::error_code failed;
    const size_t got = rawRead(static_cast<char*>(buffer.prepare(room).data()), room, failed);
    if (failed || got == 0) return -1;  // nobody to answer
    buffer.commit(got);
  }
}

void Connection::serveOne() {
  startExchange();
  if (int status = readHead(); status != 0) {
    keepAlive_ = false;
    if (status > 0) answer(status);
    return;
  }
  phase_ = Phase::busy;
  // Pipelined bytes stay; the room the head needed goes back.
  settleBuffer();
  std::optional<Request> req = acceptHead();
  if (!req) {
    keepAlive_ = false;
    answer(400);
    return;
  }
  Response res(this, req->method() == "HEAD");
  runHandler(*req, res);
  endExchange(res);
}

void Connection::startExchange() {
  auto& parser = parser_->p.emplace();
  settleBuffer();
  // readHead counts the head against its limit; the parser's own is a
  // backstop one byte above.
  parser.header_limit(static_cast<std::uint32_t>(std::min<size_t>(opts_.maxHeaderBytes + 1, UINT32_MAX)));
  parser.eager(false);
  parser.body_limit(boost::none);
  ex_ = {};
  bodyStarted_ = false;
}

std::optional<Request> Connection::acceptHead() {
  auto& parser = *parser_->p;
  auto& msg = parser.get();
  version_ = msg.version();
  std::string target(msg.target());
  std::string path, rawQuery;
  const bool chunked = parser.chunked();
  if (!splitTarget(target, path, rawQuery) || (version_ >= 11 && msg.find(bhttp::field::host) == msg.end()) ||
      (msg.find(bhttp::field::transfer_encoding) != msg.end() && !chunked)) {
    return std::nullopt;
  }
  Headers headers;
  for (const auto& f : msg) headers.add(f.name_string(), f.value());
  // Two Host fields leave it open which one names the target.
  if (headers.all("Host").size() > 1) return std::nullopt;
  if (!chunked && parser.content_length()) ex_.declaredLength = static_cast<int64_t>(*parser.content_length());
  ex_.expectContinue = version_ >= 11 && equalsIgnoreCase(headers.get("Expect"), "100-continue");
  std::optional<Request> req(std::in_place, this, std::string(msg.method_string()), std::move(target),
                             std::move(headers), remote_);
  req->contentLength_ = ex_.declaredLength >= 0 ? std::optional<int64_t>(ex_.declaredLength) : std::nullopt;
  return req;
}

void Connection::runHandler(Request& req, Response& res) {
  try {
    handler_(req, res);
  } catch (...) {
    // A handler fault must not take the server down with it.
    if (!res.headerSent()) {
      res.headers().erase("Content-Length");
      res.send(500, "text/plain; charset=utf-8", "500 Internal Server Error\n");
    } else {
      res.abort();
    }
  }
}

void Connection::endExchange(Response& res) {
  if ((ex_.bodyFailed || readAborted_) && !res.headerSent()) {
    // The body broke off and the handler gave up without a word: a made-up
    // 200 would look like success. A body that broke its own framing is the
    // client's fault and is told so; for the rest there is nobody to tell.
    keepAlive_ = false;
    if (ex_.bodyMalformed && !readAborted_) answer(400);
    return;
  }
  const bool pending = !bodyComplete();
  if (pending && !bodyDrainable()) keepAlive_ = false;
  if (readAborted_) keepAlive_ = false;
  res.finish();
  if (aborted_) {
    keepAlive_ = false;
    return;
  }
  if (keepAlive_ && !requestKeepAlive()) keepAlive_ = false;
  if (keepAlive_ && pending && !drainBody()) keepAlive_ = false;
}

}  // namespace talmora::http
