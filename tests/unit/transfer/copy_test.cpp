#include "talmora/transfer/copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "talmora/transfer/errors.h"

namespace talmora {
namespace {

// A source handing out its data in pieces, then an optional error.
struct FakeSource {
  std::string data;
  size_t piece;
  std::optional<Error> errAtEnd;
  size_t pos = 0;
  ReadFn fn() {
    return [this](char* b, size_t n) -> Result<size_t> {
      if (pos == data.size()) {
        if (errAtEnd) return *errAtEnd;
        return size_t(0);
      }
      size_t k = std::min({n, piece, data.size() - pos});
      std::memcpy(b, data.data() + pos, k);
      pos += k;
      return k;
    };
  }
};

TEST(CopyN, GathersWaitingDataIntoOneWriteButNeverHoldsBytesAcrossAWait) {
  // 5 pieces of 300 bytes; the first two arrive together, then the source waits.
  FakeSource src{std::string(1500, 'y'), 300, std::nullopt};
  int waitingPieces = 2;
  std::vector<size_t> writes;
  char buf[1000];
  auto r = copyN([&](const char*, size_t n) { writes.push_back(n); return WriteOutcome{n, {}}; }, src.fn(), 1500,
                 buf, sizeof buf, nullptr, [&] { return --waitingPieces > 0; });
  EXPECT_EQ(r.copied, 1500);
  // 300+300 gathered; after that every read met a wait and was written at once.
  EXPECT_EQ(writes, (std::vector<size_t>{600, 300, 300, 300}));

  // A read failure still writes what was gathered before it.
  FakeSource broken{std::string(900, 'z'), 300, Error{"connection reset"}};
  std::string out;
  r = copyN([&](const char* p, size_t n) { out.append(p, n); return WriteOutcome{n, {}}; }, broken.fn(), 2000, buf,
            sizeof buf, nullptr, [] { return true; });
  EXPECT_EQ(r.copied, 900);
  EXPECT_EQ(out.size(), 900u);
  ASSERT_TRUE(r.readErr);
}

TEST(CopyN, CopiesExactlyCountAndReportsEveryWrite) {
  FakeSource src{std::string(2500, 'x') + "tail", 700, std::nullopt};
  std::string out;
  int64_t reported = 0, lastTotal = 0;
  char buf[1000];
  auto r = copyN([&](const char* p, size_t n) { out.append(p, n); return WriteOutcome{n, {}}; }, src.fn(), 2500,
                 buf, sizeof buf, [&](int64_t n, int64_t total) { reported += n; lastTotal = total; });
  EXPECT_EQ(r.copied, 2500);
  EXPECT_FALSE(r.readErr);
  EXPECT_FALSE(r.writeErr);
  EXPECT_EQ(out, std::string(2500, 'x'));
  EXPECT_EQ(reported, 2500);
  EXPECT_EQ(lastTotal, 2500);
}

TEST(CopyN, EndOfDataBeforeCountIsAReadError) {
  FakeSource src{"abc", 2, std::nullopt};
  char buf[16];
  auto r = copyN([](const char*, size_t n) { return WriteOutcome{n, {}}; }, src.fn(), 5, buf, sizeof buf, nullptr);
  EXPECT_EQ(r.copied, 3);
  ASSERT_TRUE(r.readErr);
  EXPECT_EQ(r.readErr->ec, transferError::unexpected_eof);
  EXPECT_EQ(r.readErr->text, "unexpected EOF");
}

TEST(CopyN, ReadErrorsPassThroughUnlessTheCountWasReached) {
  char buf[16];
  FakeSource broken{"abc", 16, Error{"deadline"}};
  auto r = copyN([](const char*, size_t n) { return WriteOutcome{n, {}}; }, broken.fn(), 5, buf, sizeof buf, nullptr);
  ASSERT_TRUE(r.readErr);
  EXPECT_EQ(r.readErr->text, "deadline");
  EXPECT_EQ(r.copied, 3);

  FakeSource whole{"abc", 16, Error{"deadline"}};
  r = copyN([](const char*, size_t n) { return WriteOutcome{n, {}}; }, whole.fn(), 3, buf, sizeof buf, nullptr);
  EXPECT_FALSE(r.readErr);
  EXPECT_EQ(r.copied, 3);
}

TEST(CopyN, WriteErrorKeepsTheCountOfBytesThatReachedTheFile) {
  FakeSource src{std::string(100, 'y'), 40, std::nullopt};
  char buf[64];
  size_t room = 50;
  int64_t reported = 0;
  auto r = copyN(
      [&](const char*, size_t n) {
        size_t k = std::min(n, room);
        room -= k;
        return k < n ? WriteOutcome{k, Error{"no space"}} : WriteOutcome{k, {}};
      },
      src.fn(), 100, buf, sizeof buf, [&](int64_t n, int64_t) { reported += n; });
  EXPECT_EQ(r.copied, 50);
  ASSERT_TRUE(r.writeErr);
  EXPECT_EQ(r.writeErr->text, "no space");
  EXPECT_FALSE(r.readErr);
  EXPECT_EQ(reported, 50);
}

TEST(CopyN, AWriteThatTakesLessNamingNoErrorIsAShortWrite) {
  FakeSource src{std::string(100, 'y'), 100, std::nullopt};
  char buf[64];
  auto r = copyN([](const char*, size_t n) { return WriteOutcome{n / 2, {}}; }, src.fn(), 100, buf, sizeof buf,
                 nullptr);
  EXPECT_EQ(r.copied, 32);
  ASSERT_TRUE(r.writeErr);
  EXPECT_EQ(r.writeErr->ec, transferError::short_write);
  EXPECT_FALSE(r.readErr);
}

// The codes are told apart from other categories' equal values, and their
// texts are what the console and logs have always shown.
TEST(TransferError, CodesCarryTheirOwnCategoryAndTexts) {
  const std::pair<transferError, const char*> cases[] = {
      {transferError::unexpected_eof, "unexpected EOF"},
      {transferError::short_write, "short write"},
  };
  for (const auto& [e, text] : cases) {
    Error err = makeError(e);
    EXPECT_EQ(err.ec, e);
    EXPECT_EQ(err.text, text);
    EXPECT_EQ(err.ec.message(), text);
    EXPECT_STREQ(err.ec.category().name(), "talmora.transfer");
    EXPECT_NE(err.ec, std::error_code(static_cast<int>(e), std::generic_category()));
  }
  // A foreign failure with the same text is not the code.
  EXPECT_NE(Error{"unexpected EOF"}.ec, transferError::unexpected_eof);
}

TEST(CopyN, ZeroBytesNeedNoRead) {
  bool read = false;
  char buf[4];
  auto r = copyN([](const char*, size_t n) { return WriteOutcome{n, {}}; },
                 [&](char*, size_t) -> Result<size_t> { read = true; return Error{"x"}; }, 0, buf, sizeof buf, nullptr);
  EXPECT_FALSE(read);
  EXPECT_EQ(r.copied, 0);
  EXPECT_FALSE(r.readErr);
}

}  // namespace
}  // namespace talmora
