// The swap, restart and clean-up on a Windows file system, with the
// program's file in use by a running process as it is at a real install.
// The running program is update_test_program.exe (built beside this test).
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>

#include "package_writer.h"
#include "talmora/update/errors.h"
#include "talmora/updfmt/reader.h"
#include "talmora/util/fs.h"
#include "win_fixture.h"

namespace talmora::update::testing {
namespace {

struct WinSwap : WinUpdateFixture {
  std::string app, exePath, oldProgram, newProgram;

  void SetUp() override {
    WinUpdateFixture::SetUp();
    app = file("app");
    exePath = app + "\\Talmora-Transfer.exe";
    std::filesystem::create_directories(u8(app));
    oldProgram = readBytes(executableDir() + "\\update_test_program.exe");
    ASSERT_FALSE(oldProgram.empty());
    // Bytes after the image are carried along and never run: the same
    // program, told apart by its contents.
    newProgram = oldProgram + "new version";
    writeBytes(exePath, oldProgram);
  }

  // Stages a signed package of 3.2.2 holding the new program.
  void stage(Updater& u) {
    std::string pack = updfmt::testing::deflatedPackage(
        {{"talmora-transfer.json", updfmt::manifestJSON(signedRelease("3.2.2", newProgram)).dump()},
         {"Talmora-Transfer.exe", newProgram}});
    updfmt::MemoryReader r(pack);
    Result<updfmt::Manifest> m = u.updFromFile(r);
    ASSERT_TRUE(m) << m.error().text;
  }

  // Starts the program in its folder and waits until it runs; it runs on
  // while "hold" is there.
  void startHeld() {
    writeBytes(app + "\\hold", "");
    ASSERT_TRUE(env.startInNewSession({exePath}, app));
    ASSERT_TRUE(eventually([&] { return exists(app + "\\seen.txt"); }));
    std::filesystem::remove(u8(app + "\\seen.txt"));
  }
};

TEST_F(WinSwap, RunningProgramIsReplacedRestartedAndItsOldFileRemovedOnceItEnds) {
  startHeld();
  // Why the old program moves aside first: its name cannot be renamed over.
  writeBytes(file("other.exe"), "x");
  Status over = env.rename(file("other.exe"), exePath);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, EACCES);

  UpdaterOptions o = options("http://127.0.0.1:1/none.json");
  o.args = {"-port", "9000", "Z:\\tmp\\a b\\Привет 100%.txt", "--updated"};
  Updater u(env, o);
  stage(u);
  EXPECT_EQ(u.updSnapshot().Staged, o.dataDir + "/update/Talmora-Transfer-3.2.2.exe");

  Result<std::string> path = u.updSwap();
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(*path, exePath);
  EXPECT_EQ(readBytes(exePath), newProgram);
  EXPECT_EQ(readBytes(exePath + ".old"), oldProgram);
  EXPECT_FALSE(exists(app + "\\.Talmora-Transfer-new.exe"));

  // The swapped-in program starts in its folder with the restart arguments.
  ASSERT_TRUE(u.updRestart(*path, 8099));
  ASSERT_TRUE(eventually([&] { return exists(app + "\\seen.txt"); }));
  EXPECT_EQ(readBytes(app + "\\seen.txt"),
            "-port|8099|-updated|Z:\\tmp\\a b\\Привет 100%.txt\n" + app + "\n");

  // While the old process runs its file cannot go; the clean-up of the next
  // start retries until it has ended.
  Status held = env.unlink(exePath + ".old");
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().code, EACCES);
  writeBytes(o.dataDir + "/update/Talmora-Transfer-3.2.0.exe", "x");
  writeBytes(o.dataDir + "/update/Talmora-Transfer-3.2.0", "x");
  std::filesystem::remove(u8(app + "\\hold"));
  u.updCleanup();
  EXPECT_FALSE(exists(exePath + ".old"));
  EXPECT_EQ(readBytes(exePath), newProgram);
  EXPECT_FALSE(exists(o.dataDir + "/update/Talmora-Transfer-3.2.0.exe"));
  EXPECT_TRUE(exists(o.dataDir + "/update/Talmora-Transfer-3.2.0"));
  EXPECT_TRUE(exists(o.dataDir + "/update/Talmora-Transfer-3.2.2.exe"));
}

TEST_F(WinSwap, ProgramThatCannotMoveLeavesEverythingInPlace) {
  Updater u(env, options("http://127.0.0.1:1/none.json"));
  stage(u);
  // Another program holds the file without letting it be renamed.
  HANDLE h = CreateFileW(u8(exePath).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Result<std::string> path = u.updSwap();
  CloseHandle(h);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().text, "upd_perm: " + app);
  EXPECT_EQ(readBytes(exePath), oldProgram);
  EXPECT_FALSE(exists(exePath + ".old"));
  EXPECT_FALSE(exists(app + "\\.Talmora-Transfer-new.exe"));
  EXPECT_EQ(readBytes(u.updSnapshot().Staged), newProgram);
}

}  // namespace
}  // namespace talmora::update::testing
