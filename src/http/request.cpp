#include "talmora/http/request.h"

#include <cstdlib>

#include "connection.h"
#include "net.h"

namespace talmora::http {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view s, bool plusAsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool splitTarget(std::string_view target, std::string& path, std::string& rawQuery) {
  if (target.empty()) return false;
  std::string_view t = target;
  if (t == "*") {
    path = "*";
    rawQuery.clear();
    return true;
  }
  if (t.front() != '/') {
    // absolute-form: scheme "://" authority path
    auto scheme = t.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return false;
    t.remove_prefix(scheme + 3);
    auto slash = t.find_first_of("/?");
    if (slash == std::string_view::npos) {
      t = "/";
    } else if (t[slash] == '?') {
      path = "/";
      rawQuery.assign(t.substr(slash + 1));
      return true;
    } else {
      t.remove_prefix(slash);
    }
  }
  auto q = t.find('?');
  std::string_view rawPath = t.substr(0, q);
  rawQuery = q == std::string_view::npos ? std::string() : std::string(t.substr(q + 1));
  auto decoded = percentDecode(rawPath, false);
  if (!decoded) return false;
  path = std::move(*decoded);
  return true;
}

Signal::Signal() : wake_(net::newWake()) {}

Signal::~Signal() { net::close(wake_); }

void Signal::notify() {
  fired_.store(true, std::memory_order_release);
  // The wake is never drained, so it stays readable for every waiter.
  net::fire(wake_);
}

Request::Request(Connection* conn, std::string method, std::string target, Headers headers, std::string remoteAddr)
    : conn_(conn),
      method_(std::move(method)),
      target_(std::move(target)),
      headers_(std::move(headers)),
      remoteAddr_(std::move(remoteAddr)) {
  if (!splitTarget(target_, path_, rawQuery_)) {
    path_ = target_;
  }
  if (!equalsIgnoreCase(trimOWS(headers_.get("Transfer-Encoding")), "chunked")) {
    auto cl = trimOWS(headers_.get("Content-Length"));
    if (!cl.empty()) {
      char* end = nullptr;
      std::string s(cl);
      long long v = std::strtoll(s.c_str(), &end, 10);
      if (end && *end == '\0' && v >= 0) contentLength_ = v;
    }
  }
}

std::optional<std::string> Request::query(std::string_view name) const {
  std::string_view q = rawQuery_;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto key = percentDecode(pair.substr(0, eq), true);
    if (!key || *key != name) continue;
    auto value = percentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!value) continue;
    return value;
  }
  return std::nullopt;
}

std::optional<std::string> Request::cookie(std::string_view name) const {
  for (auto line : headers_.all("Cookie")) {
    while (!line.empty()) {
      auto semi = line.find(';');
      std::string_view part = trimOWS(line.substr(0, semi));
      line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
      auto eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      if (trimOWS(part.substr(0, eq)) != name) continue;
      std::string_view v = trimOWS(part.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
  }
  return std::nullopt;
}

Result<size_t> Request::read(char* buf, size_t n) {
  if (!conn_) return size_t{0};
  return conn_->readBody(buf, n);
}

bool Request::bodyReady() { return !conn_ || conn_->bodyReady(); }

Result<std::string> Request::readBody(size_t limit) {
  if (contentLength_ && static_cast<uint64_t>(*contentLength_) > limit) {
    return Error{"body too large", "too_large", 0};
  }
  std::string body;
  if (contentLength_) body.reserve(static_cast<size_t>(*contentLength_));
  char buf[64 * 1024];
  for (;;) {
    size_t want = sizeof buf;
    // One byte past the limit is enough to know it is too large.
    if (body.size() + want > limit + 1) want = limit + 1 - body.size();
    auto r = read(buf, want);
    if (!r) return r.error();
    if (*r == 0) break;
    body.append(buf, *r);
    if (body.size() > limit) return Error{"body too large", "too_large", 0};
  }
  return body;
}

void Request::setReadDeadline(std::chrono::steady_clock::duration fromNow) {
  if (conn_) conn_->setBodyDeadline(fromNow);
}

void Request::abortRead() {
  if (conn_) conn_->abortRead();
}

WaitResult Request::wait(Signal& signal, std::chrono::milliseconds timeout) {
  // Without a connection (a handler's unit test) the wait runs on real time.
  auto now = [&] { return conn_ ? conn_->now() : std::chrono::steady_clock::now(); };
  const auto deadline = now() + timeout;
  bool seenData = false;
  for (;;) {
    if (signal.notified()) return WaitResult::notified;
    if (now() >= deadline) return WaitResult::timeout;
    int ms = conn_ ? conn_->pollMs(deadline)
                   : static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now()).count() + 1);
    if (signal.wake() == net::kNoSocket && (ms < 0 || ms > 20)) ms = 20;  // nothing to wake the poll: look again soon
    bool gone = false;
    int r = net::watchPeer(conn_ ? conn_->fd() : net::kNoSocket, signal.wake(),
                           conn_ ? conn_->stopWake() : net::kNoSocket, ms, &gone, &seenData);
    if (r == net::kPollInterrupted) continue;
    if (r < 0) return WaitResult::clientGone;
    if (gone) {
      if (signal.notified()) return WaitResult::notified;
      return WaitResult::clientGone;
    }
    if (conn_ && conn_->gone()) return WaitResult::clientGone;
  }
}

}  // namespace talmora::http
