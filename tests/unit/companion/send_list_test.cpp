// What `send` makes of a path: a file under its own name, a folder as its
// files beneath the folder's name, and the paths that are refused with
// nothing sent for them.
#include "talmora/companion/send_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "talmora/testing/fault_env.h"
#include "talmora/testing/temp_dir.h"

namespace talmora::companion {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> rels(const SendSet& s) {
  std::vector<std::string> out;
  for (const auto& f : s.files) out.push_back(f.rel);
  return out;
}

void put(const std::string& p, const std::string& data) {
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

class SendList : public ::testing::Test {
 protected:
  void SetUp() override {
    put(tmp_ / "a.txt", "abc");
    put(tmp_ / "Photos/b/c.jpg", "12345");
    put(tmp_ / "Photos/a.jpg", "");
    fs::create_symlink(tmp_ / "a.txt", tmp_ / "Photos/link");
    fs::create_directories(tmp_ / "empty/inner");
    fs::create_symlink(tmp_ / "a.txt", tmp_ / "to-a");
    fs::create_symlink(tmp_ / "gone", tmp_ / "dangling");
    ::mkfifo((tmp_ / "fifo").c_str(), 0600);
    put(tmp_ / std::string("odd\xff.txt"), "x");
  }
  TempFolder tmp_;
  FaultEnv env_;
};

TEST_F(SendList, FilesAndFoldersBecomeTheFilesToSend) {
  struct Case {
    std::string path;
    std::vector<std::string> rels;
    int64_t bytes;
  };
  const Case cases[] = {
      {tmp_ / "a.txt", {"a.txt"}, 3},
      // Names sorted within a folder; the link inside is left out.
      {tmp_ / "Photos", {"Photos/a.jpg", "Photos/b/c.jpg"}, 5},
      {tmp_ / "Photos/", {"Photos/a.jpg", "Photos/b/c.jpg"}, 5},
      {tmp_ / "Photos/.", {"Photos/a.jpg", "Photos/b/c.jpg"}, 5},
      {tmp_ / "Photos/b/..", {"Photos/a.jpg", "Photos/b/c.jpg"}, 5},
      // A link named by the user is what it leads to, under the link's name.
      {tmp_ / "to-a", {"to-a"}, 3},
      // The PC replaces bytes that are not UTF-8 the same way.
      {tmp_ / std::string("odd\xff.txt"), {"odd_.txt"}, 1},
  };
  for (const Case& c : cases) {
    auto s = listForSending(env_, c.path);
    ASSERT_TRUE(s) << c.path << ": " << s.error().text;
    EXPECT_EQ(rels(*s), c.rels) << c.path;
    EXPECT_EQ(s->bytes, c.bytes) << c.path;
  }
  auto photos = listForSending(env_, tmp_ / "Photos");
  EXPECT_EQ(photos->unusual, 1u);
  EXPECT_EQ(photos->files[1].path, tmp_ / "Photos/b/c.jpg");
  EXPECT_EQ(photos->files[1].size, 5);
  struct stat st {};
  ::stat((tmp_ / "Photos/b/c.jpg").c_str(), &st);
  EXPECT_EQ(photos->files[1].mtimeMs, int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000);
}

TEST_F(SendList, PathsThatCannotBeSentAreRefusedSayingWhy) {
  const std::pair<std::string, std::string> cases[] = {
      {tmp_ / "missing", "does not exist"},
      {tmp_ / "dangling", "is a link to nothing"},
      {tmp_ / "fifo", "is neither a file nor a folder"},
      {"/dev/null", "is neither a file nor a folder"},
      {tmp_ / "empty", "holds no files to send"},
      {"/", "has no name to send it under"},
  };
  for (const auto& [path, why] : cases) {
    auto s = listForSending(env_, path);
    ASSERT_FALSE(s) << path;
    EXPECT_EQ(s.error().text, why) << path;
  }
}

TEST_F(SendList, WhatCannotBeReadIsRefusedOrLeftOutOfItsFolder) {
  put(tmp_ / "Mixed/secret.txt", "s");
  put(tmp_ / "Mixed/fine.txt", "f");
  put(tmp_ / "Locked/secret.txt", "s");
  env_.add({FaultEnv::Op::open, EACCES, 1, FaultEnv::kForever, "secret"});
  auto alone = listForSending(env_, tmp_ / "Mixed/secret.txt");
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().text, "cannot be read: Permission denied");
  auto mixed = listForSending(env_, tmp_ / "Mixed");
  ASSERT_TRUE(mixed) << mixed.error().text;
  EXPECT_EQ(rels(*mixed), std::vector<std::string>{"Mixed/fine.txt"});
  EXPECT_EQ(mixed->unreadable, 1u);
  auto locked = listForSending(env_, tmp_ / "Locked");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().text, "holds no file that can be read");
  // A folder that cannot be listed.
  env_.add({FaultEnv::Op::listDir, EACCES, 1, FaultEnv::kForever, "Photos/b"});
  auto photos = listForSending(env_, tmp_ / "Photos");
  ASSERT_TRUE(photos);
  EXPECT_EQ(rels(*photos), std::vector<std::string>{"Photos/a.jpg"});
  EXPECT_EQ(photos->unreadable, 1u);
}

}  // namespace
}  // namespace talmora::companion
