#include "talmora/util/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "talmora/testing/fault_env.h"
#include "talmora/testing/temp_dir.h"

namespace talmora {
namespace {

namespace fs = std::filesystem;
using Op = FaultEnv::Op;

unsigned currentUmask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

TEST(WriteFileAtomic, SyncsTheDataBeforeTheRenameAndTheFolderAfterIt) {
  TempFolder dir;
  FaultEnv env;
  const std::string path = dir / "config.json";
  ASSERT_TRUE(writeFileAtomic(env, path, "{}"));
  EXPECT_EQ(*readFile(Env::posix(), path), "{}");
  std::vector<std::string> order;
  for (const auto& c : env.calls())
    if (c.op == Op::sync || c.op == Op::rename) order.push_back(c.path);
  EXPECT_EQ(order, (std::vector<std::string>{path + ".tmp", path + ".tmp -> " + path, dir.path()}));
}

TEST(WriteFileAtomic, AFailureKeepsTheOldFileAndLeavesNoCopyBehind) {
  struct Case {
    const char* name;
    std::function<void(FaultEnv&)> fault;
    int wantErr;
  } cases[] = {
      {"create", [](FaultEnv& e) { e.add({Op::open, EACCES}); }, EACCES},
      {"write", [](FaultEnv& e) { e.add({Op::write, EIO}); }, EIO},
      {"full disk", [](FaultEnv& e) { e.diskFullAfter(3); }, ENOSPC},
      {"sync", [](FaultEnv& e) { e.add({Op::sync, EIO}); }, EIO},
      {"rename", [](FaultEnv& e) { e.add({Op::rename, EXDEV}); }, EXDEV},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    const std::string path = dir / "shared.json";
    ASSERT_TRUE(writeFileInPlace(Env::posix(), path, "old"));
    FaultEnv env;
    c.fault(env);
    Status st = writeFileAtomic(env, path, "the new contents");
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().code, c.wantErr) << c.name;
    EXPECT_EQ(*readFile(Env::posix(), path), "old") << c.name;
    EXPECT_FALSE(fs::exists(path + ".tmp")) << c.name;
  }
}

TEST(WriteFileAtomic, AFailedFolderSyncIsReportedAfterTheFileIsReplaced) {
  TempFolder dir;
  FaultEnv env;
  env.add({Op::sync, EIO, 2});
  const std::string path = dir / "f";
  Status st = writeFileAtomic(env, path, "new");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, EIO);
  EXPECT_EQ(*readFile(Env::posix(), path), "new");
}

TEST(WriteFileAtomic, GivesTheExactModeEvenOverALooserLeftover) {
  TempFolder dir;
  const std::string path = dir / "f";
  ASSERT_TRUE(writeFileInPlace(Env::posix(), path + ".tmp", "stale", 0666));
  ::chmod((path + ".tmp").c_str(), 0666);
  ASSERT_TRUE(writeFileAtomic(Env::posix(), path, "new", 0600));
  EXPECT_EQ(Env::posix().stat(path)->mode, 0600u);
  EXPECT_EQ(*readFile(Env::posix(), path), "new");
}

TEST(WriteFileInPlace, ReportsAFullDisk) {
  TempFolder dir;
  FaultEnv env;
  env.diskFullAfter(2);
  Status st = writeFileInPlace(env, dir / "f", "abcdef");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, ENOSPC);
}

TEST(WriteFileExclusive, NeverReplacesNorFollowsAndLeavesNothingOnFailure) {
  TempFolder dir;
  Env& posix = Env::posix();
  ASSERT_TRUE(writeFileExclusive(posix, dir / "new", "data", 0640));
  EXPECT_EQ(*readFile(Env::posix(), dir / "new"), "data");
  EXPECT_EQ(posix.stat(dir / "new")->mode & 0777, 0640u & ~currentUmask());
  EXPECT_EQ(writeFileExclusive(posix, dir / "new", "other", 0600).error().code, EEXIST);
  EXPECT_EQ(*readFile(Env::posix(), dir / "new"), "data");
  fs::create_symlink(dir / "target", dir / "link");
  EXPECT_EQ(writeFileExclusive(posix, dir / "link", "x", 0600).error().code, EEXIST);
  EXPECT_FALSE(fs::exists(dir / "target"));

  FaultEnv env;
  env.diskFullAfter(1);
  EXPECT_EQ(writeFileExclusive(env, dir / "full", "data", 0600).error().code, ENOSPC);
  EXPECT_FALSE(fs::exists(dir / "full"));
  env.clearRules();
  env.add({Op::sync, EIO});
  EXPECT_EQ(writeFileExclusive(env, dir / "unsynced", "data", 0600).error().code, EIO);
  EXPECT_FALSE(fs::exists(dir / "unsynced"));
}

TEST(ReadFile, RefusesAFileOverTheLimit) {
  TempFolder dir;
  ASSERT_TRUE(writeFileInPlace(Env::posix(), dir / "f", std::string(100, 'x')));
  EXPECT_TRUE(readFile(Env::posix(), dir / "f", 100));
  EXPECT_FALSE(readFile(Env::posix(), dir / "f", 99));
  EXPECT_EQ(readFile(Env::posix(), dir / "missing").error().code, ENOENT);
}

TEST(MakeDirs, MakesTheMissingParentsAndAcceptsWhatExists) {
  TempFolder dir;
  ASSERT_TRUE(makeDirs(Env::posix(), dir / "a/b/c", 0700));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(makeDirs(Env::posix(), dir / "a/b/c", 0700));
  EXPECT_TRUE(makeDirs(Env::posix(), dir / "a/b/c/", 0700));
}

TEST(MakeDirs, StopsAtTheFirstFolderItCannotMake) {
  TempFolder dir;
  FaultEnv env;
  env.add({Op::mkdir, EACCES, 1, 1, "/b"});
  Status st = makeDirs(env, dir / "a/b/c", 0700);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, EACCES);
  EXPECT_TRUE(fs::is_directory(dir / "a"));
  EXPECT_FALSE(fs::exists(dir / "a/b"));
}

TEST(MakeDirs, AFileInTheWayIsNotAFolder) {
  TempFolder dir;
  ASSERT_TRUE(writeFileInPlace(Env::posix(), dir / "a", "x"));
  EXPECT_EQ(makeDirs(Env::posix(), dir / "a", 0700).error().code, ENOTDIR);
  EXPECT_EQ(makeDirs(Env::posix(), dir / "a/b", 0700).error().code, ENOTDIR);
}

}  // namespace
}  // namespace talmora
