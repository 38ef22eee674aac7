#pragma once
// Reads one HTTP/1.1 answer as its bytes arrive: the status line and
// headers, then the body by Content-Length, by the chunked transfer coding
// or up to the end of the connection, keeping at most maxBody bytes of it.
// For the Windows build's loopback client; pure, so both builds test it.
// One reader per answer, used by one thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace talmora {

class AnswerReader {
 public:
  enum class State { reading, done, failed };

  explicit AnswerReader(size_t maxBody) : maxBody_(maxBody) {}

  // Takes the next bytes of the connection. Once done, the rest is not
  // wanted: the body is complete, or it had more than maxBody bytes.
  State feed(std::string_view bytes);
  // The connection ended: done when the answer was complete (or its body
  // runs to the end of the connection), else failed.
  State end();

  State state() const { return state_; }
  bool headDone() const { return headDone_; }
  int status() const { return status_; }
  const std::string& body() const { return body_; }
  bool capped() const { return capped_; }
  const std::string& error() const { return error_; }

  static constexpr size_t kMaxHead = 64 << 10;

 private:
  enum class Framing { length, chunked, toEnd };
  enum class Chunk { size, data, dataEnd, trailer };

  State fail(std::string why);
  bool parseHead(std::string_view head);
  // Appends body bytes; false once the body is complete or capped.
  bool keep(std::string_view bytes);
  void feedBody(std::string_view bytes);
  void feedChunked(std::string_view bytes);

  const size_t maxBody_;
  State state_ = State::reading;
  bool headDone_ = false;
  std::string head_;  // the head read so far
  int status_ = 0;
  Framing framing_ = Framing::toEnd;
  uint64_t remaining_ = 0;  // of the body (length) or of the current chunk
  Chunk chunk_ = Chunk::size;
  std::string line_;  // a chunk-size or trailer line read so far
  std::string body_;
  bool capped_ = false;
  std::string error_;
};

}  // namespace talmora
