// An archive past 4 GiB, made from sparse files so it needs no disk space:
// an entry whose sizes need ZIP64, an entry whose offset alone needs it, and
// a central directory beyond 4 GiB, all checked by outside readers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "send_common.h"

namespace talmora::itest {
namespace {

namespace fs = std::filesystem;

// Birth time in ms (what the listing orders by); 0 where the file system has none.
int64_t birthMs(const std::string& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME)) return 0;
  return int64_t(sx.stx_btime.tv_sec) * 1000 + sx.stx_btime.tv_nsec / 1'000'000;
}

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void poke(const std::string& path, int64_t at, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), ssize_t(bytes.size()));
  ::close(fd);
}

TEST(SendingZip64, AnArchivePastFourGiBPassesEveryReader) {
  Sandbox box;
  TempDir scratch;
  auto prog = Program::start(box);
  ASSERT_TRUE(prog);
  Client mac(prog->port());
  ASSERT_EQ(mac.login(prog->pin()).status, 200);
  const std::string out = box.saveDir() + "/To Mac";

  // Oldest first, so the listing (newest first) puts the huge file ahead of
  // the small one and the small one's header lies beyond 4 GiB.
  const std::string small = out + "/small after.txt";
  send::writeFile(small, "after the huge one");
  // Two files made in the same millisecond would tie; the next one is only
  // a moment away.
  for (const int64_t b = birthMs(small); b != 0 && nowMs() <= b;) std::this_thread::yield();
  const std::string huge = out + "/Огромный.bin";
  send::writeFile(huge, "");
  const int64_t hugeSize = 0x100000123LL;  // past 4 GiB, and not a whole number of blocks
  fs::resize_file(huge, hugeSize);
  poke(huge, 0, "start");
  poke(huge, 0xFFFFFFF0LL, "across the 4 GiB line");
  poke(huge, hugeSize - 3, "end");
  // The birth time decides when a file arrived.
  ASSERT_EQ(mac.get("/api/outbox").json()["items"][0]["name"], "Огромный.bin");

  const std::string archive = scratch.path() + "/big.zip";
  auto d = send::downloadSparse("http://127.0.0.2:" + std::to_string(prog->port()) + "/out/zip", archive,
                                {"Cookie: gladorvik=" + mac.cookies()["gladorvik"]});
  ASSERT_EQ(d.status, 200);
  ASSERT_TRUE(d.complete);
  EXPECT_EQ(d.bytes, d.contentLength);
  EXPECT_GT(d.bytes, 0x100000000LL);
  send::expectReadersAccept(archive, {{"Огромный.bin", huge}, {"small after.txt", small}}, scratch.path());
}

}  // namespace
}  // namespace talmora::itest
