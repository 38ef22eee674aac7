#include "talmora/service/recv/upload.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <thread>

#include "talmora/service/recv/temp_folder.h"
#include "talmora/service/recv/unique_path.h"
#include "talmora/testing/fault_env.h"
#include "talmora/util/memory_release.h"

namespace talmora {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  std::string path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "recv-unit-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string put(const std::string& rel, const std::string& data) const {
    std::string p = path + "/" + rel;
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }
};

int64_t mtimeMs(const std::string& p) {
  struct stat st;
  ::lstat(p.c_str(), &st);
  return int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

void setMtimeMs(const std::string& p, int64_t ms) {
  struct timespec ts[2];
  ts[0].tv_sec = ms / 1000;
  ts[0].tv_nsec = (ms % 1000) * 1000000;
  ts[1] = ts[0];
  ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
}

TEST(FileKey, MatchesTheDigestOfPathSizeAndTime) {
  EXPECT_EQ(fileKey("a/b.txt", 5, 1000), "46668aabcdf2cac3b63f3af0037a8c1d");
  EXPECT_EQ(fileKey(kOutboxKeyPrefix + "a/b.txt", 5, 1000), "13995e6ce15afbcb96b10f9de5dbcbf0");
  EXPECT_EQ(fileKey("x", -1, -20), "d08b368cfee068c96689d75b00405fde");
  EXPECT_NE(fileKey("a/b.txt", 5, 1001), fileKey("a/b.txt", 5, 1000));
}

TEST(Dest, SaveFolderClientsCannotReachTheOutboxOrTheTemporaryFolder) {
  struct Case {
    bool outbox;
    std::string outboxName, in, want;
  } cases[] = {
      {false, "To Mac", "To Mac/x.txt", "_To Mac/x.txt"},
      {false, "To Mac", "to mac\\x.txt", "_to mac/x.txt"},
      {false, "To Mac", "To Macs/x.txt", "To Macs/x.txt"},
      {false, "Для Mac", "для MAC/x", "_для MAC/x"},
      {true, "To Mac", "To Mac/x.txt", "To Mac/x.txt"},
      {false, "To Mac", ".talmora-transfer-temp/x", "_.talmora-transfer-temp/x"},
      {false, "To Mac", "./x//y.txt", "x/y.txt"},
  };
  for (const auto& c : cases) {
    dest d{"/base", c.outbox, c.outboxName};
    auto r = d.rel(c.in);
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(*r, c.want) << c.in;
  }
  dest d{"/base", false, "To Mac"};
  EXPECT_EQ(d.rel("a/../b").error().key, "bad_path");
  EXPECT_EQ(d.rel("./.").error().key, "empty_name");
  EXPECT_EQ(d.keyPath("a"), "a");
  EXPECT_EQ(dest({"/o", true, "To Mac"}).keyPath("a"), kOutboxKeyPrefix + "a");
}

// A path Linux cannot create is refused when planned, so no byte of it is
// ever sent: the file's whole path, its folder (which must leave room for a
// numbered name), and the partial file in the temporary folder.
TEST(Dest, PathsThatCannotBeCreatedAreRefused) {
  const std::string base = "/" + std::string(3999, 'b');  // 4000 bytes
  const std::string tmp = base + "/.talmora-transfer-temp";
  struct Case {
    std::string base, tmp, rel;
    bool fits;
  } cases[] = {
      {base, tmp, std::string(94, 'n'), true},                                   // 4095
      {base, tmp, std::string(95, 'n'), false},                                  // 4096
      {base, tmp, std::string(80, 'd') + "/" + std::string(13, 'n'), true},      // 4095
      {base, tmp, std::string(80, 'd') + "/" + std::string(14, 'n'), false},
      // 4095 in all, but the folder leaves no room for "x (100000)".
      {base, tmp, std::string(84, 'd') + "/" + std::string(9, 'n'), false},
      {base, tmp, std::string(81, 'd') + "/" + std::string(12, 'n'), false},
      {base, tmp, std::string(80, 'd') + "/" + std::string(12, 'n'), true},
      // The partial file: the temporary folder plus "/" and 37 bytes.
      {"/s", "/" + std::string(4056, 't'), "x", true},
      {"/s", "/" + std::string(4057, 't'), "x", false},
  };
  for (const auto& c : cases) {
    dest d{c.base, false, "To Mac", c.tmp};
    auto r = d.rel(c.rel);
    EXPECT_EQ(r.ok(), c.fits) << c.rel.size() << " below " << c.base.size() << ", temp " << c.tmp.size();
    if (!r.ok()) {
      EXPECT_EQ(r.error().key, "path_too_long");
    }
  }
}

TEST(SameFileTime, TwoSecondsEitherWayAndNoOverflowAtTheExtremes) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  EXPECT_TRUE(sameFileTime(1'700'000'000'000, 1'700'000'002'000));
  EXPECT_TRUE(sameFileTime(1'700'000'002'000, 1'700'000'000'000));
  EXPECT_FALSE(sameFileTime(1'700'000'000'000, 1'700'000'002'001));
  EXPECT_FALSE(sameFileTime(1'700'000'002'001, 1'700'000'000'000));
  EXPECT_FALSE(sameFileTime(1'700'000'000'000, kMin));
  EXPECT_FALSE(sameFileTime(-1, kMax));
  EXPECT_FALSE(sameFileTime(kMin, kMax));
  EXPECT_TRUE(sameFileTime(kMax, kMax - 2000));
  EXPECT_TRUE(sameFileTime(kMin, kMin + 2000));
}

TEST(ParsePlanItems, AcceptsArraysOfItemsAndRefusesEverythingElse) {
  struct Case {
    std::string body;
    std::string errKey;  // empty: accepted
    size_t n = 0;
  } cases[] = {
      {R"([])", "", 0},
      {R"([{"p":"a","s":1,"m":2},{"p":"b","s":0,"m":-5,"x":[1]}])", "", 2},
      {R"([null,{"p":null}])", "", 2},
      {R"([{"s":9223372036854775807}])", "", 1},
      {R"({"p":"a"})", "bad_request"},
      {R"([{"p":1}])", "bad_request"},
      {R"([{"s":"1"}])", "bad_request"},
      {R"([{"s":1.5}])", "bad_request"},
      {R"([{"s":9223372036854775808}])", "bad_request"},
      {R"([1])", "bad_request"},
      {R"([{"p":"a")", "bad_request"},
      {"", "bad_request"},
  };
  for (const auto& c : cases) {
    auto r = parsePlanItems(c.body);
    if (c.errKey.empty()) {
      ASSERT_TRUE(r.ok()) << c.body;
      EXPECT_EQ(r->size(), c.n) << c.body;
    } else {
      ASSERT_FALSE(r.ok()) << c.body;
      EXPECT_EQ(r.error().key, c.errKey) << c.body;
    }
  }
}

TEST(ParsePlanItems, InvalidUtf8BecomesReplacementCharacter) {
  auto r = parsePlanItems("[{\"p\":\"a\xff.txt\",\"s\":3,\"m\":4}]");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].p, "a\xEF\xBF\xBD.txt");
  EXPECT_EQ((*r)[0].s, 3);
  EXPECT_EQ((*r)[0].m, 4);
}

TEST(ParsePlanItems, ListsBeyondTenThousandAreTooBig) {
  std::string body = "[";
  for (int i = 0; i < 10001; ++i) body += i ? ",null" : "null";
  body += "]";
  EXPECT_EQ(parsePlanItems(body).error().key, "list_too_big");
  body = "[null" + std::string() ;
  for (int i = 1; i < 10000; ++i) body += ",null";
  body += "]";
  EXPECT_TRUE(parsePlanItems(body).ok());
}

TEST(PlanResult, LeavesOutEmptyFields) {
  EXPECT_EQ(encodeJSON(toJSON(planResult{})), "{\"o\":0}\n");
  EXPECT_EQ(encodeJSON(toJSON(planResult{0, true, "", ""})), "{\"o\":0,\"skip\":true}\n");
  EXPECT_EQ(encodeJSON(toJSON(planResult{0, false, "Invalid size", "bad_size"})),
            "{\"o\":0,\"err\":\"Invalid size\",\"code\":\"bad_size\"}\n");
}

TEST(ParseDecimal64, TakesSignedDecimalsOnly) {
  struct Case {
    std::string in;
    std::optional<int64_t> want;
  } cases[] = {
      {"0", 0},
      {"123", 123},
      {"-5", -5},
      {"+7", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"+-1", std::nullopt},
      {"-+1", std::nullopt},
      {"1.0", std::nullopt},
      {" 1", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDecimal64(c.in), c.want) << c.in;
}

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

TEST(CopyN, ZeroBytesNeedNoRead) {
  bool read = false;
  char buf[4];
  auto r = copyN([](const char*, size_t n) { return WriteOutcome{n, {}}; },
                 [&](char*, size_t) -> Result<size_t> { read = true; return Error{"x"}; }, 0, buf, sizeof buf, nullptr);
  EXPECT_FALSE(read);
  EXPECT_EQ(r.copied, 0);
  EXPECT_FALSE(r.readErr);
}

TEST(BufPool, ReusesReturnedBuffers) {
  BufPool pool;
  char* first;
  {
    auto a = pool.get();
    first = a.data();
    EXPECT_EQ(a.size(), 1u << 20);
  }
  EXPECT_EQ(pool.idle(), 1u);
  auto b = pool.get();
  EXPECT_EQ(b.data(), first);
  auto c = pool.get();
  EXPECT_NE(c.data(), first);
}

TEST(BufPool, CopiesPastTheFullSizedOnesGetSmallBuffers) {
  BufPool pool(2);
  std::vector<std::optional<BufPool::Lease>> held(4);
  for (auto& h : held) h.emplace(pool.get());
  const size_t want[] = {kCopyBufSize, kCopyBufSize, kSmallCopyBufSize, kSmallCopyBufSize};
  for (size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(held[i]->size(), want[i]) << i;
    held[i]->data()[held[i]->size() - 1] = 'x';  // the whole lease is writable
  }
  // A full-sized buffer handed back is the next copy's, at full size.
  char* freed = held[0]->data();
  held[0].reset();
  auto next = pool.get();
  EXPECT_EQ(next.size(), kCopyBufSize);
  EXPECT_EQ(next.data(), freed);
  EXPECT_EQ(pool.get().size(), kSmallCopyBufSize);
}

// Waits until more than `than` memory releases have run, for at most 10 s.
bool releasedPast(size_t than) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (memoryReleases() <= than && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return memoryReleases() > than;
}

TEST(BufPool, IdleBuffersGiveTheirPagesBackOnlyWhileNoCopyRuns) {
  BufPool pool;
  char* buf;
  {
    auto a = pool.get();
    buf = a.data();
    std::memset(buf, 'x', 4096);
  }
  // The copy that starts before the quiet time is over keeps its bytes.
  size_t before = memoryReleases();
  {
    auto b = pool.get();
    ASSERT_EQ(b.data(), buf);
    ASSERT_TRUE(releasedPast(before));
    EXPECT_EQ(b.data()[0], 'x');
  }
  // Quiet with nothing leased: the pages go back and read as zero after.
  before = memoryReleases();
  ASSERT_TRUE(releasedPast(before));
  auto c = pool.get();
  ASSERT_EQ(c.data(), buf);
  EXPECT_EQ(c.data()[0], '\0');
}

TEST(LockKey, NewerRequestCutsOffTheHolderAndWaitsForIt) {
  UploadLocks locks;
  std::atomic<bool> aborted{false};
  auto release1 = locks.lock("k", [&] { aborted = true; });
  std::atomic<bool> got2{false};
  std::thread t([&] {
    auto release2 = locks.lock("k", [] {});
    got2 = true;
    release2();
  });
  while (!aborted) std::this_thread::yield();
  EXPECT_FALSE(got2);
  release1();
  t.join();
  EXPECT_TRUE(got2);
  EXPECT_EQ(locks.size(), 0u);
}

TEST(LockKey, DifferentKeysDoNotWaitForEachOther) {
  UploadLocks locks;
  bool abortedA = false;
  auto a = locks.lock("a", [&] { abortedA = true; });
  auto b = locks.lock("b", [] {});
  EXPECT_FALSE(abortedA);
  EXPECT_EQ(locks.size(), 2u);
  b();
  a();
  EXPECT_EQ(locks.size(), 0u);
}

TEST(DoneName, ForgetsFilesThatNoLongerMatch) {
  TempDir d;
  DoneUploads keys({{"k1", "a/x.bin"}, {"k2", "gone.bin"}, {"k3", "dir"}, {"k4", "a/x.bin"}});
  d.put("a/x.bin", "12345");
  fs::create_directories(d.path + "/dir");
  EXPECT_EQ(keys.name(Env::posix(), d.path, "k1", 5), "a/x.bin");
  EXPECT_EQ(keys.name(Env::posix(), d.path, "k2", 0), std::nullopt);
  EXPECT_EQ(keys.name(Env::posix(), d.path, "k3", 4096), std::nullopt);
  EXPECT_EQ(keys.name(Env::posix(), d.path, "k4", 6), std::nullopt);
  EXPECT_EQ(keys.name(Env::posix(), d.path, "nope", 5), std::nullopt);
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_TRUE(keys.has("k1"));
}

TEST(UniquePath, NumbersBeforeTheLastExtension) {
  TempDir d;
  struct Case {
    std::string name, first, second;
  } cases[] = {
      {"photo.jpg", "photo (1).jpg", "photo (2).jpg"},
      {"archive.tar.gz", "archive.tar (1).gz", "archive.tar (2).gz"},
      {"README", "README (1)", "README (2)"},
      {".profile", ".profile (1)", ".profile (2)"},
      {"trailing.", "trailing (1).", "trailing (2)."},
  };
  for (const auto& c : cases) {
    std::string p = d.put(c.name, "x");
    auto u = uniquePath(Env::posix(), p);
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(*u, d.path + "/" + c.first);
    d.put(c.first, "y");
    EXPECT_EQ(*uniquePath(Env::posix(), p), d.path + "/" + c.second);
  }
}

std::string times(size_t n, const std::string& s) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A numbered name must still fit what Linux takes: 255 bytes per name and
// 4095 per path. The stem gives up its end, never half a character.
// A folder path of exactly n bytes ending in "/", of components Linux takes.
std::string folderOf(size_t n) {
  std::string f = "/d";
  while (f.size() + 201 < n) f += "/" + std::string(199, 'f');
  f += "/" + std::string(n - f.size() - 2, 'g') + "/";
  return f;
}

TEST(UniquePath, NumberedNamesGiveUpTheEndOfTheStemToFit) {
  const std::string ya = "Я", emoji = "\xF0\x9F\x98\x80";
  struct Case {
    std::string folder, name, want;
  } cases[] = {
      {"/d/", times(125, ya) + ".txt", times(123, ya) + " (1).txt"},
      {"/d/", "a" + times(62, emoji) + ".txt", "a" + times(61, emoji) + " (1).txt"},
      {"/d/", std::string(251, 'x'), std::string(251, 'x') + " (1)"},  // 255 exactly
      {"/d/", std::string(252, 'x'), std::string(251, 'x') + " (1)"},
      // An extension too long to leave a stem is cut like one.
      {"/d/", "a." + std::string(253, 'e'), "a." + std::string(249, 'e') + " (1)"},
      // The whole path: a folder of 4080 bytes leaves 15 for the name.
      {folderOf(4080), "abcdefgh.txt", "abcdefg (1).txt"},
  };
  ASSERT_EQ(folderOf(4080).size(), 4080u);
  for (const auto& c : cases) {
    auto u = uniquePath(Env::posix(), c.folder + c.name);
    ASSERT_TRUE(u.ok()) << c.name << ": " << u.error().text;
    EXPECT_EQ(*u, c.folder + c.want) << c.name;
    EXPECT_LE(u->size() - c.folder.size(), 255u);
    EXPECT_LE(u->size(), 4095u);
  }
  auto none = uniquePath(Env::posix(), folderOf(4092) + "ab");  // room for 3 bytes
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code, ENAMETOOLONG);
}

TEST(UniquePath, DanglingLinksAndFoldersCountAsTaken) {
  TempDir d;
  std::string p = d.put("a.txt", "x");
  ::symlink("/nonexistent/target", (d.path + "/a (1).txt").c_str());
  fs::create_directories(d.path + "/a (2).txt");
  EXPECT_EQ(*uniquePath(Env::posix(), p), d.path + "/a (3).txt");
}

TEST(Finalize, SameFileAlreadyThereDropsThePartial) {
  TempDir d;
  NameLock finMu;
  std::string target = d.put("out/photo.jpg", "abcd");
  setMtimeMs(target, 1'700'000'000'000);
  std::string part = d.put("tmp/k.part", "wxyz");
  auto r = finalize(Env::posix(), finMu, d.path + "/out", "photo.jpg", part, 4, 1'700'000'002'000);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(*r, "photo.jpg");
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(d.path + "/out/photo (1).jpg"));
}

TEST(Finalize, DifferentFileGetsANumberedName) {
  struct Case {
    std::string existing;  // content of the file already there
    int64_t existingMs;
  } cases[] = {
      {"abcde", 1'700'000'000'000},  // other size
      {"abcd", 1'700'000'000'000 - 2001},  // same size, time too far
  };
  for (const auto& c : cases) {
    TempDir d;
    NameLock finMu;
    std::string target = d.put("out/photo.jpg", c.existing);
    setMtimeMs(target, c.existingMs);
    std::string part = d.put("tmp/k.part", "wxyz");
    auto r = finalize(Env::posix(), finMu, d.path + "/out", "photo.jpg", part, 4, 1'700'000'000'000);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(*r, "photo (1).jpg");
    EXPECT_FALSE(fs::exists(part));
    std::ifstream in(d.path + "/out/photo (1).jpg");
    std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, "wxyz");
  }
}

TEST(Finalize, CreatesFoldersAndSetsTheTime) {
  TempDir d;
  NameLock finMu;
  fs::create_directories(d.path + "/out");
  std::string part = d.put("tmp/k.part", "data");
  auto r = finalize(Env::posix(), finMu, d.path + "/out", "a/b/c.txt", part, 4, 1'600'000'000'123);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(*r, "a/b/c.txt");
  EXPECT_EQ(mtimeMs(d.path + "/out/a/b/c.txt"), 1'600'000'000'123);
  EXPECT_EQ(fs::status(d.path + "/out/a").permissions() & fs::perms::others_write, fs::perms::none);
}

TEST(Finalize, FolderInTheWayOfTheNameIsNotReplaced) {
  TempDir d;
  NameLock finMu;
  fs::create_directories(d.path + "/out/x.txt");
  std::string part = d.put("tmp/k.part", "");
  auto r = finalize(Env::posix(), finMu, d.path + "/out", "x.txt", part, 0, 0);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "x (1).txt");
  EXPECT_TRUE(fs::is_directory(d.path + "/out/x.txt"));
}

TEST(Finalize, MissingPartialFailsAndLeavesNothing) {
  TempDir d;
  NameLock finMu;
  auto r = finalize(Env::posix(), finMu, d.path, "x.txt", d.path + "/nope.part", 1, 0);
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(fs::exists(d.path + "/x.txt"));
}

// Completion faults the real disk does not produce on demand.
TEST(Finalize, FailedFolderFlushStillCompletesTheFile) {
  TempDir d;
  NameLock finMu;
  FaultEnv env;
  env.add({FaultEnv::Op::sync, EIO, 1, FaultEnv::kForever});
  fs::create_directories(d.path + "/out");
  std::string part = d.put("tmp/k.part", "data");
  auto r = finalize(env, finMu, d.path + "/out", "a/c.txt", part, 4, 0);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(*r, "a/c.txt");
  EXPECT_FALSE(fs::exists(part));
  std::ifstream in(d.path + "/out/a/c.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "data");
  // The file's folder and the folder it was made in were both flushed (and failed).
  EXPECT_EQ(env.paths(FaultEnv::Op::sync), (std::vector<std::string>{d.path + "/out/a", d.path + "/out"}));
}

TEST(Finalize, FailedRenameReportsTheErrorAndKeepsThePartial) {
  TempDir d;
  NameLock finMu;
  FaultEnv env;
  env.add({FaultEnv::Op::rename, ENOSPC});
  std::string part = d.put("tmp/k.part", "data");
  auto r = finalize(env, finMu, d.path + "/out", "c.txt", part, 4, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, ENOSPC);
  EXPECT_FALSE(fs::exists(d.path + "/out/c.txt"));
  std::ifstream in(part);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "data");
  // The partial is still there to finish by a resumed upload.
  env.clearRules();
  auto again = finalize(env, finMu, d.path + "/out", "c.txt", part, 4, 0);
  ASSERT_TRUE(again.ok()) << again.error().text;
  EXPECT_EQ(*again, "c.txt");
}

// Clearing out old partials: age is the status change time, a folder goes
// only once empty, and an entry that cannot be removed is passed over.
TEST(CleanTempFolder, RemovesWhatIsOldAndPassesOverWhatItCannot) {
  TempDir d;
  const std::string tmp = d.path + "/tmp";
  d.put("tmp/a.part", "a");
  d.put("tmp/b.part", "b");
  d.put("tmp/full/c.part", "c");
  fs::create_directories(tmp + "/empty");
  auto info = Env::posix().lstat(tmp + "/a.part");
  ASSERT_TRUE(info.ok());
  const int64_t maxAge = 1000;

  FaultEnv env;
  cleanTempFolder(env, tmp, info->changeMs + maxAge, maxAge);  // not old yet
  EXPECT_TRUE(fs::exists(tmp + "/a.part"));
  EXPECT_TRUE(fs::exists(tmp + "/empty"));

  env.add({FaultEnv::Op::unlink, EACCES, 1, 1, "a.part"});
  cleanTempFolder(env, tmp, info->changeMs + 60'000, maxAge);
  EXPECT_TRUE(fs::exists(tmp + "/a.part"));
  EXPECT_FALSE(fs::exists(tmp + "/b.part"));
  EXPECT_FALSE(fs::exists(tmp + "/empty"));
  EXPECT_TRUE(fs::exists(tmp + "/full/c.part"));
}

}  // namespace
}  // namespace talmora
