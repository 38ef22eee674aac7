// The running program against oversized requests and a low open-file limit:
// a field the HTTP parser cannot hold is refused and the program goes on
// serving; the soft open-file limit it was started with is raised.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>

#include "harness.h"

namespace talmora::itest {
namespace {

std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

TEST(HttpLimits, FieldsTooLongForTheParserAreRefusedAndTheProgramGoesOn) {
  Sandbox box;
  auto prog = Program::start(box);
  ASSERT_TRUE(prog);
  const std::string big(65534, 'a');
  struct Case {
    const char* what;
    std::string request;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"head field value", "GET /api/hello HTTP/1.1\r\nHost: localhost\r\nX-A: " + big + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"head field name", "GET /api/hello HTTP/1.1\r\nHost: localhost\r\nX" + big + ": a\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      // The login reads its body; the hello answers without and leaves the
      // body for the layer to skip.
      {"trailer of a read body",
       "POST /api/login HTTP/1.1\r\nHost: localhost\r\nX-Requested-With: xtransfer\r\n"
       "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\nX-T: " + big + "\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"trailer of a skipped body",
       "POST /api/hello HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
       "2\r\n{}\r\n0\r\nX-T: " + big + "\r\n\r\n",
       "HTTP/1.1 200 OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(statusLine(rawExchange(prog->port(), c.request)), c.status);
    EXPECT_EQ(::kill(prog->pid(), 0), 0) << "the program has ended";
    Client host(prog->port(), Client::Kind::host);
    EXPECT_EQ(host.get("/api/hello").status, 200);
  }
}

TEST(HttpLimits, TheSoftOpenFileLimitIsRaisedAtStart) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max <= 1024) GTEST_SKIP() << "the hard open-file limit leaves nothing to raise";
  rlimit low = saved;
  low.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  Sandbox box;
  auto prog = Program::start(box);  // inherits the low soft limit
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(prog);
  std::ifstream limits("/proc/" + std::to_string(prog->pid()) + "/limits");
  std::string line, soft, hard;
  while (std::getline(limits, line)) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream in(line.substr(14));
    in >> soft >> hard;
  }
  ASSERT_FALSE(hard.empty());
  EXPECT_EQ(soft, hard);
}

}  // namespace
}  // namespace talmora::itest
