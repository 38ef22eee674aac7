#include <gtest/gtest.h>
#include <windows.h>
#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "talmora/util/crypto.h"
#include "talmora/util/env.h"
#include "talmora/util/fs.h"

// The Win32 Env on its own: UTF-8 names reach the wide-character calls
// unchanged, and errors carry the errno values the program compares.
namespace talmora {
namespace {

const std::string kName = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe6\x97\xa5\xe6\x9c\xac-\xc3\xbc.txt";  // Привет 日本-ü.txt

class Win32Env : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto tmp = std::filesystem::temp_directory_path().u8string();
    dir_ = std::string(tmp.begin(), tmp.end()) + "talmora-env-" + randomHex(6) + "-\xc3\xa9t\xc3\xa9";
    ASSERT_TRUE(env_.mkdir(dir_, 0700).ok());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::u8path(dir_), ec);
  }
  Env& env_ = Env::win32();
  std::string dir_;
};

TEST_F(Win32Env, WritesReadsListsRenamesAndRemovesNonAsciiNames) {
  const std::string path = dir_ + "\\" + kName;
  ASSERT_TRUE(writeFileAtomic(env_, path, "contents").ok());
  auto back = readFile(env_, path);
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(*back, "contents");
  auto list = env_.listDir(dir_);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].name, kName);
  EXPECT_EQ((*list)[0].type, FileType::regular);
  auto st = env_.stat(path);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->size, 8);
  EXPECT_EQ(st->type, FileType::regular);

  const std::string moved = dir_ + "\\\xe2\x82\xac " + kName;  // € ...
  ASSERT_TRUE(writeFileAtomic(env_, moved, "old").ok());
  ASSERT_TRUE(env_.rename(path, moved).ok());  // replaces what was there
  EXPECT_EQ(readFile(env_, moved).value(), "contents");
  EXPECT_EQ(env_.stat(path).error().code, ENOENT);
  ASSERT_TRUE(env_.unlink(moved).ok());
  EXPECT_TRUE(env_.listDir(dir_)->empty());
}

TEST_F(Win32Env, ExclusiveCreateAndMissingFilesGiveTheirErrnos) {
  const std::string path = dir_ + "\\" + kName;
  ASSERT_TRUE(writeFileExclusive(env_, path, "one", 0600).ok());
  auto again = writeFileExclusive(env_, path, "two", 0600);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, EEXIST);
  EXPECT_EQ(readFile(env_, path).value(), "one");
  EXPECT_EQ(env_.open(dir_ + "\\nothing", O_RDONLY).error().code, ENOENT);
  EXPECT_EQ(env_.mkdir(dir_, 0700).error().code, EEXIST);
  EXPECT_EQ(env_.rmdir(dir_).error().code, ENOTEMPTY);
}

TEST_F(Win32Env, FoldersTimesAndFreeSpace) {
  const std::string sub = dir_ + "\\" + kName + ".d";
  ASSERT_TRUE(makeDirs(env_, sub + "\\inner", 0700).ok());
  EXPECT_EQ(env_.stat(sub)->type, FileType::directory);
  EXPECT_TRUE(syncDir(env_, sub).ok());
  const std::string f = sub + "\\inner\\" + kName;
  ASSERT_TRUE(writeFileInPlace(env_, f, "x").ok());
  const int64_t when = 1700000000123;
  ASSERT_TRUE(env_.setTimes(f, when, when, true).ok());
  EXPECT_EQ(env_.stat(f)->mtimeMs, when);
  std::vector<std::string> seen;
  ASSERT_TRUE(walk(env_, sub, [&](const std::string& rel, const DirEntry&) {
                seen.push_back(rel);
                return WalkStep::into;
              }).ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"inner", "inner/" + kName}));
  auto free = env_.freeBytes(dir_);
  ASSERT_TRUE(free.ok());
  EXPECT_GT(*free, 0);
  env_.hideFile(sub);
  const DWORD attrs = GetFileAttributesW(std::filesystem::u8path(sub).wstring().c_str());
  EXPECT_EQ(attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY), DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));
  auto real = env_.realPath(f);
  ASSERT_TRUE(real.ok());
  EXPECT_NE(real->find(kName), std::string::npos) << *real;
}

TEST_F(Win32Env, OpensBeneathAFolderOnlyByNamesThatStayBeneathIt) {
  const std::string base = dir_ + "\\base";
  ASSERT_TRUE(env_.mkdir(base, 0700).ok());
  ASSERT_TRUE(env_.mkdir(base + "\\sub", 0700).ok());
  ASSERT_TRUE(writeFileAtomic(env_, base + "\\sub\\" + kName, "inside").ok());
  ASSERT_TRUE(writeFileAtomic(env_, dir_ + "\\outside.txt", "outside").ok());
  struct Case {
    std::string rel;
    int flags;
    int err;  // 0: opens
  } cases[] = {
      {"sub/" + kName, O_RDONLY, 0},
      {"./sub//" + kName, O_RDONLY, 0},
      {"../outside.txt", O_RDONLY, EXDEV},
      {"sub/../../outside.txt", O_RDONLY, EXDEV},
      {"/outside.txt", O_RDONLY, EXDEV},
      {"sub\\" + kName, O_RDONLY, EINVAL},          // another separator
      {"sub/" + kName + ":hidden", O_RDONLY, EINVAL},  // a stream of the file
      {"C:outside.txt", O_RDONLY, EINVAL},            // a drive
      {"sub./" + kName, O_RDONLY, EINVAL},            // Windows would drop the dot
      {"sub/" + kName + " ", O_RDONLY, EINVAL},
      {"sub/missing.txt", O_RDONLY, ENOENT},
      {"sub/" + kName + "/x", O_RDONLY, ENOTDIR},
      {"sub/new.txt", O_WRONLY | O_CREAT, EINVAL},  // it opens, never makes
  };
  for (const Case& c : cases) {
    auto f = env_.openBeneath(base, c.rel, c.flags);
    if (c.err == 0) {
      ASSERT_TRUE(f.ok()) << c.rel << ": " << f.error().text;
      char buf[16] = {};
      auto n = (*f)->read(buf, sizeof buf);
      ASSERT_TRUE(n.ok());
      EXPECT_EQ(std::string(buf, *n), "inside") << c.rel;
    } else {
      ASSERT_FALSE(f.ok()) << c.rel;
      EXPECT_EQ(f.error().code, c.err) << c.rel << ": " << f.error().text;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(base + "\\sub\\new.txt")));
  // A folder link on the way is refused, where the system makes one that
  // works (Wine 8 says it made it, then finds nothing there).
  const bool made = CreateSymbolicLinkW(std::filesystem::u8path(base + "\\link").wstring().c_str(),
                                        std::filesystem::u8path(base + "\\sub").wstring().c_str(),
                                        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  if (made && env_.open(base + "\\link\\" + kName, O_RDONLY).ok()) {
    auto f = env_.openBeneath(base, "link/" + kName, O_RDONLY);
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().code, ELOOP);
  }
}

TEST_F(Win32Env, RunsProgramsAndReadsTheirOutput) {
  auto st = env_.run({"cmd.exe", "/c", "exit 3"});
  ASSERT_TRUE(st.ok()) << st.error().text;
  EXPECT_EQ(st->code, 3);
  auto out = env_.runOutput({"cmd.exe", "/c", "echo hello"}, 3);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->status.ok());
  EXPECT_EQ(out->out, "hel");
  auto missing = env_.run({"talmora-no-such-program.exe"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(Win32Paths, TheExecutableKnowsItsPath) {
  EXPECT_NE(executablePath().find("test_util"), std::string::npos) << executablePath();
}

}  // namespace
}  // namespace talmora
