#include "talmora/service/recv/dest.h"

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
#include <system_error>
#include <thread>
#include <utility>

#include "talmora/service/messages.h"
#include "talmora/service/recv/done_uploads.h"
#include "talmora/service/recv/errors.h"
#include "talmora/service/recv/file_facts.h"
#include "talmora/service/recv/finalize.h"
#include "talmora/service/recv/plan_items.h"
#include "talmora/service/recv/temp_folder.h"
#include "talmora/service/recv/unique_path.h"
#include "talmora/service/recv/upload_locks.h"
#include "talmora/testing/fault_env.h"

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
    Dest d{"/base", c.outbox, c.outboxName};
    auto r = d.rel(c.in);
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(*r, c.want) << c.in;
  }
  Dest d{"/base", false, "To Mac"};
  std::string tooDeep;
  for (int i = 0; i < 65; ++i) tooDeep += "d/";
  const std::pair<std::string, recvError> refused[] = {
      {"a/../b", recvError::bad_path},
      {"./.", recvError::empty_name},
      {tooDeep, recvError::too_deep},
  };
  for (const auto& [in, code] : refused) {
    auto r = d.rel(in);
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(r.error().ec, code) << in;
    EXPECT_EQ(r.error().key, msgKey(code)) << in;  // what the answers carry
  }
  EXPECT_EQ(d.keyPath("a"), "a");
  EXPECT_EQ(Dest({"/o", true, "To Mac"}).keyPath("a"), kOutboxKeyPrefix + "a");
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
    Dest d{c.base, false, "To Mac", c.tmp};
    auto r = d.rel(c.rel);
    EXPECT_EQ(r.ok(), c.fits) << c.rel.size() << " below " << c.base.size() << ", temp " << c.tmp.size();
    if (!r.ok()) {
      EXPECT_EQ(r.error().ec, recvError::path_too_long);
      EXPECT_EQ(r.error().key, "path_too_long");
    }
  }
}

// Every code answers with a key of the catalogue, and the category keeps
// codes of equal value from other libraries apart.
TEST(RecvError, EachCodeNamesItsMessageKey) {
  const std::pair<recvError, const char*> cases[] = {
      {recvError::bad_path, "bad_path"},           {recvError::empty_name, "empty_name"},
      {recvError::too_deep, "too_deep"},           {recvError::path_too_long, "path_too_long"},
      {recvError::bad_request, "bad_request"},     {recvError::list_too_big, "list_too_big"},
      {recvError::bad_size, "bad_size"},           {recvError::bad_params, "bad_params"},
      {recvError::need_length, "need_length"},     {recvError::chunk_too_big, "chunk_too_big"},
      {recvError::too_much_data, "too_much_data"}, {recvError::create_failed, "create_failed"},
      {recvError::disk_error, "disk_error"},       {recvError::write_failed, "write_failed"},
      {recvError::save_failed, "save_failed"},
  };
  for (const auto& [code, key] : cases) {
    EXPECT_EQ(msgKey(code), key);
    EXPECT_TRUE(hasMsg(key)) << key;
    Error e = makeError(code, "cause");
    EXPECT_EQ(e.ec, code);
    EXPECT_EQ(e.key, key);
    EXPECT_EQ(e.text, "cause");
    EXPECT_EQ(e.ec.message(), msgFor("en", key));
    EXPECT_NE(e.ec, std::error_code(static_cast<int>(code), std::generic_category()));
  }
  // A key alone, without the code, is not the code.
  EXPECT_NE((Error{"bad_path", "bad_path", 0}.ec), recvError::bad_path);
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
    std::optional<recvError> err;  // none: accepted
    size_t n = 0;
  } cases[] = {
      {R"([])", std::nullopt, 0},
      {R"([{"p":"a","s":1,"m":2},{"p":"b","s":0,"m":-5,"x":[1]}])", std::nullopt, 2},
      {R"([null,{"p":null}])", std::nullopt, 2},
      {R"([{"s":9223372036854775807}])", std::nullopt, 1},
      {R"({"p":"a"})", recvError::bad_request},
      {R"([{"p":1}])", recvError::bad_request},
      {R"([{"s":"1"}])", recvError::bad_request},
      {R"([{"s":1.5}])", recvError::bad_request},
      {R"([{"s":9223372036854775808}])", recvError::bad_request},
      {R"([1])", recvError::bad_request},
      {R"([{"p":"a")", recvError::bad_request},
      {"", recvError::bad_request},
  };
  for (const auto& c : cases) {
    auto r = parsePlanItems(c.body);
    if (!c.err) {
      ASSERT_TRUE(r.ok()) << c.body;
      EXPECT_EQ(r->size(), c.n) << c.body;
    } else {
      ASSERT_FALSE(r.ok()) << c.body;
      EXPECT_EQ(r.error().ec, *c.err) << c.body;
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
  EXPECT_EQ(parsePlanItems(body).error().ec, recvError::list_too_big);
  body = "[null" + std::string() ;
  for (int i = 1; i < 10000; ++i) body += ",null";
  body += "]";
  EXPECT_TRUE(parsePlanItems(body).ok());
}

TEST(PlanResult, LeavesOutEmptyFields) {
  EXPECT_EQ(encodeJSON(toJSON(PlanResult{})), "{\"o\":0}\n");
  EXPECT_EQ(encodeJSON(toJSON(PlanResult{0, true, "", ""})), "{\"o\":0,\"skip\":true}\n");
  EXPECT_EQ(encodeJSON(toJSON(PlanResult{0, false, "Invalid size", "bad_size"})),
            "{\"o\":0,\"err\":\"Invalid size\",\"code\":\"bad_size\"}\n");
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
