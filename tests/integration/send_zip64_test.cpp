// An archive past 4 GiB, made from sparse files so it needs no disk space:
// an entry whose sizes need ZIP64, an entry whose offset alone needs it, and
// a central directory beyond 4 GiB, all checked by outside readers.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "send_common.h"

namespace talmora::itest {
namespace {

namespace fs = std::filesystem;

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
  const std::string huge = out + "/Огромный.bin";
  send::writeFile(huge, "");
  const int64_t hugeSize = 0x100000123LL;  // past 4 GiB, and not a whole number of blocks
  fs::resize_file(huge, hugeSize);
  poke(huge, 0, "start");
  poke(huge, 0xFFFFFFF0LL, "across the 4 GiB line");
  poke(huge, hugeSize - 3, "end");
  send::dateAhead(huge);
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
