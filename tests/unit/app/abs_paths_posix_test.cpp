#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "talmora/app/instance.h"
#include "test_support.h"

namespace talmora {
namespace {

TEST(AbsPaths, DropsBlanksAndResolvesAgainstTheCurrentFolder) {
  test::TempDir dir;
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  auto got = absPaths({"", "   ", "a.txt", "sub/../b", "/abs/x/", "./c d"});
  ASSERT_EQ(::chdir(old), 0);
  std::string cwd = std::filesystem::canonical(dir.path()).string();
  // getcwd may name the folder through a different spelling than mkdtemp did.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(std::filesystem::path(got[0]).filename(), "a.txt");
  EXPECT_EQ(std::filesystem::canonical(std::filesystem::path(got[0]).parent_path()).string(), cwd);
  EXPECT_EQ(std::filesystem::path(got[1]).filename(), "b");
  EXPECT_EQ(got[2], "/abs/x");
  EXPECT_EQ(std::filesystem::path(got[3]).filename(), "c d");
  for (const auto& p : got) EXPECT_EQ(p[0], '/');
}

}  // namespace
}  // namespace talmora
