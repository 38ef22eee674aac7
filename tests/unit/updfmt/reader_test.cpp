#include "talmora/updfmt/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "talmora/util/crypto.h"
#include "test_support.h"

namespace talmora::updfmt {
namespace {

// Yields `good` bytes in small pieces, then fails.
class FailingReader final : public Reader {
 public:
  explicit FailingReader(std::string good) : good_(std::move(good)) {}
  Result<size_t> read(char* buf, size_t n) override {
    if (pos_ == good_.size()) return Error{"disk on fire", "", 5};
    size_t k = std::min<size_t>({n, 3, good_.size() - pos_});
    std::copy_n(good_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }

 private:
  std::string good_;
  size_t pos_ = 0;
};

TEST(SHA256Hex, OfAnEmptyStreamIsTheDigestOfNoBytes) {
  MemoryReader r("");
  StreamHash h = SHA256Hex(r);
  EXPECT_EQ(h.hex, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(h.bytes, 0);
  EXPECT_TRUE(h.status.ok());
}

TEST(SHA256Hex, HashesEveryByteAcrossBlocksInLowerCase) {
  MemoryReader abc("abc");
  EXPECT_EQ(SHA256Hex(abc).hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string big(200'003, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  MemoryReader r(big);
  StreamHash h = SHA256Hex(r);
  EXPECT_EQ(h.hex, toHex(sha256(big)));
  EXPECT_EQ(h.bytes, 200'003);
}

TEST(SHA256Hex, ReportsAReadErrorWithTheDigestOfWhatWasRead) {
  FailingReader r("hello world");
  StreamHash h = SHA256Hex(r);
  ASSERT_FALSE(h.status.ok());
  EXPECT_EQ(h.status.error().text, "disk on fire");
  EXPECT_EQ(h.bytes, 11);
  EXPECT_EQ(h.hex, toHex(sha256("hello world")));
}

TEST(FileReaders, ReadFromADescriptorAndStopAtTheEnd) {
  testing::TempDir dir;
  testing::writeBytes(dir.file("f"), "0123456789");
  int fd = ::open(dir.file("f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  FdReaderAt at(fd);
  char buf[16];
  auto n = at.readAt(buf, sizeof buf, 4);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "456789");
  EXPECT_EQ(*at.readAt(buf, sizeof buf, 10), 0u);
  EXPECT_EQ(*at.readAt(buf, sizeof buf, 1'000'000), 0u);
  EXPECT_FALSE(at.readAt(buf, sizeof buf, -1).ok());
  FdReader seq(fd);
  EXPECT_EQ(SHA256Hex(seq).hex, toHex(sha256("0123456789")));
  ::close(fd);
  FdReader closed(fd);
  EXPECT_FALSE(SHA256Hex(closed).status.ok());
}

}  // namespace
}  // namespace talmora::updfmt
