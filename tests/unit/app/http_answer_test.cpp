#include "http_answer.h"

#include <gtest/gtest.h>

#include <string>

// The Windows build's loopback client reads answers with this; every
// framing, fed whole and one byte at a time, since a socket splits anywhere.
namespace talmora {
namespace {

using State = AnswerReader::State;

struct Outcome {
  State state;
  int status;
  std::string body;
  bool capped;
};

Outcome readAll(const std::string& bytes, size_t maxBody, bool byteByByte, bool thenEnd) {
  AnswerReader r(maxBody);
  if (byteByByte) {
    for (char c : bytes)
      if (r.feed(std::string_view(&c, 1)) != State::reading) break;
  } else {
    r.feed(bytes);
  }
  if (thenEnd) r.end();
  return {r.state(), r.status(), r.body(), r.capped()};
}

TEST(AnswerReader, ReadsEachFramingWholeAndByteByByte) {
  struct Case {
    const char* what;
    std::string bytes;
    size_t maxBody;
    bool thenEnd;  // the connection closes after the bytes
    State state;
    int status;
    std::string body;
    bool capped;
  };
  const Case cases[] = {
      {"by length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 512, false, State::done, 200, "hello", false},
      {"length in any case, bytes after it ignored", "HTTP/1.1 404 Not Found\r\ncontent-LENGTH:  3 \r\n\r\nabcdef", 512,
       false, State::done, 404, "abc", false},
      {"chunked with an extension and a trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=y\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks."
       "\r\n0\r\nX-T: 1\r\n\r\n",
       512, false, State::done, 200, "Wikipedia in\r\n\r\nchunks.", false},
      {"to the end of the connection", "HTTP/1.0 200 OK\r\n\r\nall of it", 512, true, State::done, 200, "all of it",
       false},
      {"an interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
       512, false, State::done, 201, "ok", false},
      {"no body for 204", "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", 512, false, State::done, 204, "",
       false},
      {"capped by length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", 4, false, State::done, 200, "0123",
       true},
      {"exactly the cap is not capped", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n0123", 4, false, State::done, 200,
       "0123", false},
      {"capped when chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nabcdef\r\n0\r\n\r\n", 3,
       false, State::done, 200, "abc", true},
      {"capped to the end", "HTTP/1.1 200 OK\r\n\r\nabcdef", 2, false, State::done, 200, "ab", true},
      {"cut short by length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", 512, true, State::failed, 200,
       "short", false},
      {"cut short when chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc", 512, true,
       State::failed, 200, "abc", false},
      {"still waiting for its end", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", 512, false, State::reading,
       200, "short", false},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", 512, false, State::failed, 0, "", false},
      {"a bad status", "HTTP/1.1 2x0 OK\r\n\r\n", 512, false, State::failed, 0, "", false},
      {"a bad length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", 512, false, State::failed, 200, "", false},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 512, false,
       State::failed, 200, "", false},
      {"a bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 512, false, State::failed,
       200, "", false},
      {"closed before an answer", "HTTP/1.1 200 O", 512, true, State::failed, 0, "", false},
  };
  for (const auto& c : cases) {
    for (bool byteByByte : {false, true}) {
      const Outcome o = readAll(c.bytes, c.maxBody, byteByByte, c.thenEnd);
      const std::string where = std::string(c.what) + (byteByByte ? " (byte by byte)" : " (whole)");
      EXPECT_EQ(o.state, c.state) << where;
      if (c.state != State::failed || c.body.size()) {
        EXPECT_EQ(o.status, c.status) << where;
        EXPECT_EQ(o.body, c.body) << where;
        EXPECT_EQ(o.capped, c.capped) << where;
      }
    }
  }
}

TEST(AnswerReader, RefusesAHeadThatNeverEnds) {
  AnswerReader r(512);
  r.feed("HTTP/1.1 200 OK\r\n");
  const std::string header = "X-Fill: " + std::string(1000, 'a') + "\r\n";
  for (size_t sent = 0; sent <= AnswerReader::kMaxHead && r.state() == State::reading; sent += header.size())
    r.feed(header);
  EXPECT_EQ(r.state(), State::failed);
  EXPECT_FALSE(r.headDone());
}

}  // namespace
}  // namespace talmora
