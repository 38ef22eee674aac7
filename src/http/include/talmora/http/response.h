#pragma once
// The answer to one request. Owned by the handler's thread; abort() may also
// be called from another thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "talmora/http/headers.h"

namespace talmora::http {

class Connection;

class Response {
 public:
  Response(Connection* conn, bool headRequest);

  Headers& headers() { return headers_; }
  // Fixes the status; the status line and headers go out with the first
  // body bytes that leave the buffer (64 KiB), with flush(), or when the
  // handler returns. With a Content-Length header the body is sent as is and
  // must be exactly that long (a shorter body closes the connection); without
  // one a body that fits the buffer gets its exact length, a larger one is
  // chunked (close-delimited for HTTP/1.0). Called implicitly by write().
  // A second call is ignored.
  void writeHeader(int status);
  // Body bytes; false once the connection has failed. For HEAD requests the
  // bytes are counted but not sent.
  bool write(std::string_view bytes);
  // Sends count bytes of an open file (a C runtime descriptor on Windows)
  // from offset, in pieces: sendfile, or positioned reads and sends.
  // Returns the bytes sent; fewer than count means failure or end of file.
  int64_t writeFile(int fd, int64_t offset, int64_t count);
  bool flush();
  // Ends the connection at once, so a truncated body can never look complete.
  void abort();

  bool headerSent() const { return headerSent_; }
  int status() const { return status_; }
  // True once a write failed or the connection was aborted.
  bool failed() const;
  bool isHead() const { return head_; }
  int64_t bodyBytes() const { return bodyBytes_; }

  // Convenience: status, Content-Type and the whole body.
  void send(int status, std::string_view contentType, std::string_view body);

 private:
  friend class Connection;
  // Sends the status line and headers now; finishing lets a buffered body
  // get an exact Content-Length.
  void emitHeader(bool finishing);
  void appendBody(std::string_view bytes);
  bool sendOut();
  // Ends the response after the handler returned.
  void finish();

  Connection* conn_;
  std::string out_;          // bytes waiting to go out (head and body)
  std::string pendingBody_;  // body written before the head was sent
  bool emitted_ = false;
  bool noBody_ = false;
  Headers headers_;
  bool head_;
  bool headerSent_ = false;
  bool failed_ = false;
  bool chunked_ = false;
  int status_ = 0;
  int64_t declaredLength_ = -1;
  int64_t bodyBytes_ = 0;
};

}  // namespace talmora::http
