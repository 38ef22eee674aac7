#include "talmora/http/response.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "connection.h"
#include "talmora/http/serve_content.h"

namespace talmora::http {

namespace {

// Small bodies are held back so they can go out with an exact length in one
// packet together with the head.
constexpr size_t kBufferLimit = 64 * 1024;
constexpr int64_t kFilePiece = 1 << 20;

const char* reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    default: return "Status";
  }
}

bool statusHasBody(int status) { return !((status >= 100 && status < 200) || status == 204 || status == 304); }

std::optional<int64_t> parseLength(std::string_view v) {
  if (v.empty() || v.size() > 18) return std::nullopt;
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool containsToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    auto comma = value.find(',');
    auto part = value.substr(0, comma);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (equalsIgnoreCase(part, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// A Response made without a connection (as in handler unit tests) discards
// what it would send.
unsigned versionOf(Connection* c) { return c ? c->version() : 11; }
void markClose(Connection* c) {
  if (c) c->markClose();
}
bool sendAll(Connection* c, std::string_view data) { return c ? c->sendAll(data) : true; }

}  // namespace

Response::Response(Connection* conn, bool headRequest) : conn_(conn), head_(headRequest) {}

bool Response::failed() const { return failed_ || (conn_ && conn_->aborted()); }

void Response::writeHeader(int status) {
  if (headerSent_) return;
  if (status < 100 || status > 999) status = 500;
  headerSent_ = true;
  status_ = status;
}

void Response::emitHeader(bool finishing) {
  if (emitted_) return;
  emitted_ = true;
  if (!headerSent_) writeHeader(200);
  noBody_ = head_ || !statusHasBody(status_);
  if (auto cl = headers_.get("Content-Length"); !cl.empty()) {
    auto n = parseLength(cl);
    if (n) {
      declaredLength_ = *n;
    } else {
      headers_.erase("Content-Length");
    }
  }
  headers_.erase("Transfer-Encoding");
  if (!statusHasBody(status_) && status_ != 304) {
    headers_.erase("Content-Length");
    declaredLength_ = -1;
  } else if (declaredLength_ < 0 && statusHasBody(status_)) {
    if (finishing) {
      declaredLength_ = bodyBytes_;
      headers_.set("Content-Length", std::to_string(bodyBytes_));
    } else if (head_) {
      // Length unknown and nothing is sent anyway.
    } else if (versionOf(conn_) >= 11) {
      chunked_ = true;
      headers_.set("Transfer-Encoding", "chunked");
    } else {
      // HTTP/1.0 has no chunking: the close marks the end.
      markClose(conn_);
    }
  }
  if (containsToken(headers_.get("Connection"), "close")) markClose(conn_);
  if (conn_) conn_->prepareHead();
  headers_.erase("Connection");
  bool keep = !conn_ || conn_->requestKeepAlive();
  if (!keep) {
    headers_.set("Connection", "close");
  } else if (versionOf(conn_) < 11) {
    headers_.set("Connection", "keep-alive");
  }
  if (!headers_.has("Date")) headers_.set("Date", httpDate(static_cast<int64_t>(std::time(nullptr))));

  std::string head;
  head.reserve(256);
  char line[64];
  std::snprintf(line, sizeof line, "HTTP/1.1 %d ", status_);
  head += line;
  head += reasonPhrase(status_);
  head += "\r\n";
  for (const auto& [k, v] : headers_.fields()) {
    // A CR or LF from a value must never split the head into new fields.
    if (k.empty() || k.find_first_of("\r\n: \t") != std::string::npos) continue;
    head += k;
    head += ": ";
    for (char c : v) head.push_back(c == '\r' || c == '\n' ? ' ' : c);
    head += "\r\n";
  }
  head += "\r\n";
  out_.insert(0, head);
  if (conn_) conn_->noteHeaderSent();
  if (!pendingBody_.empty()) {
    std::string body = std::move(pendingBody_);
    pendingBody_.clear();
    if (!noBody_) appendBody(body);
  }
}

void Response::appendBody(std::string_view bytes) {
  if (bytes.empty()) return;
  if (chunked_) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "%zx\r\n", bytes.size());
    out_ += hex;
  }
  if (out_.size() + bytes.size() > kBufferLimit) {
    // Large pieces go straight to the socket instead of through the buffer.
    if (!sendOut() || !sendAll(conn_, bytes)) {
      failed_ = true;
    }
  } else {
    out_.append(bytes);
  }
  if (chunked_) out_ += "\r\n";
  if (out_.size() >= kBufferLimit) sendOut();
}

bool Response::sendOut() {
  if (failed()) {
    out_.clear();
    return false;
  }
  if (out_.empty()) return true;
  bool ok = sendAll(conn_, out_);
  out_.clear();
  if (!ok) failed_ = true;
  return ok;
}

bool Response::write(std::string_view bytes) {
  if (failed()) return false;
  if (!headerSent_) writeHeader(200);
  if (!statusHasBody(status_)) return bytes.empty();
  // Until the head is out, the handler's Content-Length is the limit.
  std::optional<int64_t> limit = parseLength(headers_.get("Content-Length"));
  if (emitted_) limit = declaredLength_ >= 0 ? std::optional<int64_t>(declaredLength_) : std::nullopt;
  bool whole = true;
  if (limit) {
    int64_t room = std::max<int64_t>(0, *limit - bodyBytes_);
    if (static_cast<int64_t>(bytes.size()) > room) {
      bytes = bytes.substr(0, static_cast<size_t>(room));
      whole = false;
    }
  }
  bodyBytes_ += static_cast<int64_t>(bytes.size());
  if (!emitted_ && (head_ || pendingBody_.size() + bytes.size() <= kBufferLimit)) {
    if (!head_) pendingBody_.append(bytes);
    return whole && !failed();
  }
  // Too much to hold back: the head goes out now and these bytes straight
  // from the caller's memory, never copied, so that a page shared by every
  // connection stays one page however many clients are slow to read it.
  if (!emitted_) emitHeader(false);
  if (!noBody_) appendBody(bytes);
  return whole && !failed();
}

int64_t Response::writeFile(int fd, int64_t offset, int64_t count) {
  if (failed() || count <= 0) return 0;
  if (!headerSent_) writeHeader(200);
  if (!statusHasBody(status_)) return 0;
  if (!emitted_) emitHeader(false);
  if (declaredLength_ >= 0) count = std::min(count, std::max<int64_t>(0, declaredLength_ - bodyBytes_));
  if (noBody_) {
    bodyBytes_ += count;
    return count;
  }
  int64_t sent = 0;
  while (sent < count && !failed()) {
    int64_t piece = std::min(count - sent, kFilePiece);
    if (chunked_) {
      char hex[24];
      std::snprintf(hex, sizeof hex, "%llx\r\n", static_cast<unsigned long long>(piece));
      out_ += hex;
    }
    if (!sendOut()) break;
    bool err = false;
    int64_t n = conn_ ? conn_->sendFile(fd, offset + sent, piece, err) : piece;
    sent += n;
    bodyBytes_ += n;
    if (err) failed_ = true;
    if (n < piece) {
      // A chunk announced but not filled cannot be repaired.
      if (chunked_) abort();
      break;
    }
    if (chunked_) out_ += "\r\n";
  }
  return sent;
}

bool Response::flush() {
  if (failed()) return false;
  if (!emitted_) emitHeader(false);
  return sendOut();
}

void Response::abort() {
  if (conn_) conn_->abortConnection();
}

void Response::send(int status, std::string_view contentType, std::string_view body) {
  if (!contentType.empty()) headers_.set("Content-Type", contentType);
  if (statusHasBody(status)) headers_.set("Content-Length", std::to_string(body.size()));
  writeHeader(status);
  write(body);
}

void Response::finish() {
  if (failed()) {
    markClose(conn_);
    return;
  }
  if (!emitted_) emitHeader(true);
  if (chunked_) out_ += "0\r\n\r\n";
  sendOut();
  if (failed() || (!noBody_ && declaredLength_ >= 0 && bodyBytes_ < declaredLength_)) {
    // The client would wait for bytes that never come: end the connection.
    markClose(conn_);
  }
}

}  // namespace talmora::http
