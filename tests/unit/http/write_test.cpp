// Answers that the client does not read: a write that makes no progress
// ends its connection at the write limit, whichever way the body goes out,
// and a client that reads slowly but steadily gets its whole answer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "talmora/http/request.h"
#include "talmora/http/response.h"
#include "talmora/http/server.h"
#include "test_client.h"

namespace talmora::http {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::TestServer;

using testing::eventually;

// Far more than the socket buffers of a client with a small window hold.
constexpr size_t kBig = 8 << 20;
constexpr int kSmallWindow = 4096;
// What a slow reader takes: a few seconds' worth at its pace.
constexpr size_t kSlow = 512 << 10;

const std::string& bigBody() {
  static const std::string body(kBig, 'p');
  return body;
}

// A sparse file of kBig bytes for the file path (sendfile where there is one).
class BigFile {
 public:
  BigFile() : fd_(testing::sys::sizedTempFile(kBig)) {
    if (fd_ < 0) throw std::runtime_error("temp file");
  }
  ~BigFile() { testing::sys::closeFd(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Answers kBig bytes the way the path says, and counts answers that failed.
struct BigAnswers {
  BigFile file;
  std::atomic<int> failed{0};
  size_t size = kBig;
  void operator()(Request& req, Response& res) {
    res.headers().set("Content-Length", std::to_string(size));
    if (req.path() == "/send") {
      // The whole answer in one call, as the page is sent.
      res.send(200, "text/plain", std::string_view(bigBody()).substr(0, size));
    } else if (req.path() == "/write") {
      // Piece by piece from one buffer, as the archive is streamed.
      for (size_t done = 0; done < size && !res.failed(); done += 64 << 10) {
        res.write(std::string_view(bigBody()).substr(0, std::min<size_t>(64 << 10, size - done)));
      }
    } else {
      res.writeFile(file.fd(), 0, static_cast<int64_t>(size));
    }
    if (res.failed()) ++failed;
  }
};

TEST(WriteDeadline, AnAnswerThatIsNeverReadEndsAtTheWriteLimit) {
  testing::TestClock clock;
  ServerOptions opts;
  opts.clock = &clock;
  opts.writeTimeout = 300ms;
  auto h = std::make_shared<BigAnswers>();
  TestServer srv([h](Request& q, Response& s) { (*h)(q, s); }, opts);
  int expected = 0;
  for (const char* path : {"/send", "/write", "/file"}) {
    SCOPED_TRACE(path);
    Client c(srv.port(), "127.0.0.2", kSmallWindow);
    ASSERT_TRUE(c.send(testing::get(path)));
    ++expected;
    // Time passes while the writer waits for room, until the limit.
    auto cut = [&] { return h->failed.load() == expected; };
    EXPECT_TRUE(eventually([&] {
      clock.advance(100ms, cut);
      return cut();
    }));
    EXPECT_TRUE(eventually([&] { return srv.server().activeConnections() == 0; }));
    // What did arrive can never pass for the whole answer.
    auto reply = c.read();
    EXPECT_FALSE(reply.complete);
    EXPECT_LT(reply.body.size(), kBig);
  }
}

// Reads the whole answer a few KiB at a time with pauses between them;
// returns the body bytes that came.
size_t readSlowly(Client& c, std::chrono::milliseconds pause) {
  std::string got;
  size_t want = std::string::npos;
  char buf[8192];
  for (;;) {
    if (!c.readable(10'000)) break;
    long n = c.recvRaw(buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    if (want == std::string::npos) {
      auto end = got.find("\r\n\r\n");
      if (end != std::string::npos) want = end + 4 + kSlow;
    }
    if (got.size() >= want) break;
    std::this_thread::sleep_for(pause);
  }
  auto end = got.find("\r\n\r\n");
  return end == std::string::npos ? 0 : got.size() - end - 4;
}

TEST(WriteDeadline, ASlowReaderThatKeepsTakingBytesIsNotCut) {
  ServerOptions opts;
  opts.writeTimeout = 1s;
  auto h = std::make_shared<BigAnswers>();
  h->size = kSlow;
  TestServer srv([h](Request& q, Response& s) { (*h)(q, s); }, opts);
  // Plain writes and sendfile.
  for (const char* path : {"/send", "/file"}) {
    SCOPED_TRACE(path);
    Client c(srv.port(), "127.0.0.2", kSmallWindow);
    ASSERT_TRUE(c.send(testing::get(path)));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(readSlowly(c, 15ms), kSlow);
    // The whole answer took longer than the limit: it bounds each wait, not
    // the answer.
    EXPECT_GT(std::chrono::steady_clock::now() - t0, opts.writeTimeout);
  }
  EXPECT_EQ(h->failed.load(), 0);
}

}  // namespace
}  // namespace talmora::http
