#include <gtest/gtest.h>

#include <filesystem>

#include "talmora/app/instance.h"
#include "test_support.h"

// Paths from the command line ("Send to" hands over Explorer's selection)
// made absolute the Windows way: drive letters, backslashes, UTF-8 names.
namespace talmora {
namespace {

TEST(AbsPaths, ResolveAgainstTheCurrentFolderWithDrivesAndBackslashes) {
  test::TempDir dir;
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(test::fsPath(dir.path()));
  const std::string cwd = test::fsString(std::filesystem::current_path());
  const std::string name = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt";  // Привет.txt
  auto got = absPaths({"", "   ", "a.txt", "sub\\..\\b", "C:\\abs\\x\\", "C:/abs/y/", "C:\\", ".\\c d", name});
  std::filesystem::current_path(old);
  EXPECT_EQ(got, (std::vector<std::string>{cwd + "\\a.txt", cwd + "\\b", "C:\\abs\\x", "C:\\abs\\y", "C:\\",
                                           cwd + "\\c d", cwd + "\\" + name}));
}

}  // namespace
}  // namespace talmora
