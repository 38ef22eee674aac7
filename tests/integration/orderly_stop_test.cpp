// The orderly stop of the real program: SIGTERM and SIGINT end it promptly
// with status 0 while it is busy (an upload part-way through a chunk, an
// open text long-poll, the shared desk switched on), its settings file and
// the partial upload intact, and the upload resumes after a restart.
#include <sys/types.h>

#include <csignal>

#include <gtest/gtest.h>

#include "harness.h"
#include "recv_common.h"

namespace talmora::itest {
namespace {

using namespace recv;

constexpr int64_t kTime = 1'700'000'000'000;

struct StopCase {
  const char* name;
  int sig;
};

class OrderlyStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(OrderlyStop, ABusyProgramEndsWithStatusZeroAndItsFilesIntact) {
  Sandbox box;
  auto prog = Program::start(box);
  ASSERT_NE(prog, nullptr);
  const int port = prog->port();
  Client remote(port);
  Client host(port, Client::Kind::host);
  ASSERT_EQ(remote.login(prog->pin()).status, 200);

  // Switched on from the host console; without a display it may not come
  // up, but the settings file is written either way.
  ASSERT_EQ(host.post("/api/host/desk/config", R"({"enabled":true})").status, 200);

  // A chunk half sent: its first bytes are on the disk when the signal comes.
  const int64_t size = 1'000'000;
  const std::string data = randomBytes(size_t(size), 24);
  RawConn upload(port);
  ASSERT_TRUE(upload.ok());
  ASSERT_TRUE(upload.send(rawUpHead(port, upTarget(false, "stop/big.bin", size, 0, kTime), size,
                                    remote.cookies()["gladorvik"]) +
                          data.substr(0, 300'000)));
  int64_t o = -1;
  for (int i = 0; i < 1000 && o != 300'000; ++i) {
    auto parts = partials(box.saveDir());
    o = parts.size() == 1 ? int64_t(std::filesystem::file_size(parts[0])) : -1;
    if (o != 300'000) std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(o, 300'000);

  // A long-poll for the next text change, which will not come.
  const nlohmann::json text = remote.get("/api/text").json();
  ASSERT_TRUE(text.contains("seq")) << text.dump();
  RawConn poll(port);
  ASSERT_TRUE(poll.ok());
  ASSERT_TRUE(poll.send("GET /api/text?wait=1&seq=" + text["seq"].dump() + "&e=" + text["epoch"].get<std::string>() + " HTTP/1.1\r\nHost: 127.0.0.2:" +
                        std::to_string(port) + "\r\nCookie: gladorvik=" + remote.cookies()["gladorvik"] +
                        "\r\n\r\n"));
  bool closed = false;
  ASSERT_EQ(poll.readAll(300ms, &closed), "");  // still waiting
  ASSERT_FALSE(closed);

  const std::string settings = slurp(box.configFile());
  ASSERT_NE(settings.find("\"enabled\": true"), std::string::npos) << settings;

  ASSERT_EQ(::kill(prog->pid(), GetParam().sig), 0);
  EXPECT_EQ(prog->waitExit(10s), 0) << prog->output();
  EXPECT_EQ(poll.readAll(5s, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_EQ(slurp(box.configFile()), settings);
  auto parts = partials(box.saveDir());
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_TRUE(slurp(parts[0].string()) == data.substr(0, 300'000));

  // The next run takes the upload up where it stopped.
  prog.reset();
  auto again = Program::start(box);
  ASSERT_NE(again, nullptr);
  Client next(again->port());
  ASSERT_EQ(next.login(again->pin()).status, 200);
  EXPECT_EQ(planOne(next, "stop/big.bin", size, kTime).json()["items"][0]["o"], 300'000);
  Reply r = upChunk(next, "stop/big.bin", size, 300'000, kTime, data.substr(300'000));
  EXPECT_EQ(r.json()["done"], true) << r.body;
  EXPECT_TRUE(slurp(box.saveDir() + "/stop/big.bin") == data);
}

INSTANTIATE_TEST_SUITE_P(Signals, OrderlyStop,
                         ::testing::Values(StopCase{"SIGTERM", SIGTERM}, StopCase{"SIGINT", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talmora::itest
