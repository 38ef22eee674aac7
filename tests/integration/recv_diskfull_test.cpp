// A write that fails half-way (the program's file-size limit stands in for a
// full disk) answers 507, keeps what was written, and resumes later.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "harness.h"
#include "recv_common.h"

namespace talmora::itest {
namespace {

using namespace recv;
namespace fs = std::filesystem;

constexpr int64_t kTime = 1'700'000'000'000;
constexpr rlim_t kLimit = 3 * 1024 * 1024;

// Starts the program with a file-size limit; writes past it fail with EFBIG
// instead of killing it (SIGXFSZ ignored). Both are inherited through exec,
// and this process gets its own limit back at once.
std::unique_ptr<Program> startLimited(const Sandbox& box, rlim_t limit) {
  struct rlimit old;
  ::getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit low = old;
  low.rlim_cur = limit;
  auto oldSig = ::signal(SIGXFSZ, SIG_IGN);
  ::setrlimit(RLIMIT_FSIZE, &low);
  auto p = Program::start(box);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldSig);
  return p;
}

TEST(RecvDiskFull, FailedWriteKeepsItsBytesAndTheUploadResumesOnceThereIsRoom) {
  Sandbox box;
  std::string data = randomBytes(5 * 1024 * 1024, 11);
  int64_t s = int64_t(data.size());
  auto prog = startLimited(box, kLimit);
  ASSERT_NE(prog, nullptr);
  Client c(prog->port());
  ASSERT_EQ(c.login(prog->pin()).status, 200);
  ASSERT_EQ(upChunk(c, "big/f.bin", s, 0, kTime, data.substr(0, 1024 * 1024)).json()["offset"], 1024 * 1024);

  Reply r = upChunk(c, "big/f.bin", s, 1024 * 1024, kTime, data.substr(1024 * 1024, 4 * 1024 * 1024));
  EXPECT_EQ(r.status, 507) << r.body;
  EXPECT_EQ(r.json()["code"], "write_failed");
  ASSERT_EQ(r.json()["args"].size(), 1u);
  EXPECT_EQ(r.json()["error"], "Couldn't write to the computer's disk: " + r.json()["args"][0].get<std::string>());
  EXPECT_TRUE(prog->waitForLine("Write error big/f.bin: "));

  // Everything up to the limit is still there, byte for byte.
  auto parts = partials(box.saveDir());
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(fs::file_size(parts[0]), kLimit);
  EXPECT_TRUE(slurp(parts[0].string()) == data.substr(0, kLimit));
  EXPECT_EQ(planOne(c, "big/f.bin", s, kTime).json()["items"][0]["o"], int64_t(kLimit));
  EXPECT_FALSE(fs::exists(box.saveDir() + "/big/f.bin"));

  // Room again, in the same run: the upload goes on from the partial file.
  struct rlimit room;
  ASSERT_EQ(::prlimit(prog->pid(), RLIMIT_FSIZE, nullptr, &room), 0);
  room.rlim_cur = room.rlim_max;
  ASSERT_EQ(::prlimit(prog->pid(), RLIMIT_FSIZE, &room, nullptr), 0);
  r = upChunk(c, "big/f.bin", s, 0, kTime, data.substr(0, 100));
  ASSERT_EQ(r.status, 409);
  int64_t o = r.json()["offset"];
  EXPECT_EQ(o, int64_t(kLimit));
  r = upChunk(c, "big/f.bin", s, o, kTime, data.substr(size_t(o)));
  EXPECT_EQ(r.json(), (nlohmann::json{{"done", true}, {"name", "big/f.bin"}}));
  EXPECT_TRUE(slurp(box.saveDir() + "/big/f.bin") == data);
  EXPECT_TRUE(partials(box.saveDir()).empty());
}

}  // namespace
}  // namespace talmora::itest
