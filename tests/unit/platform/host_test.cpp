#include "talmora/platform/host.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dbus_fixture.h"
#include "run_program.h"
#include "talmora/platform/factory.h"
#include "talmora/util/clock.h"
#include "xdg_opener.h"

namespace talmora::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder of its own below the build folder (a real, disk-backed file system).
class TempDir {
 public:
  TempDir() {
    std::string t = (fs::current_path() / "host-test-XXXXXX").string();
    path_ = ::mkdtemp(t.data()) ? t : "";
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(Host, ElevatedIsRunningAsRoot) { EXPECT_EQ(isElevated(), ::geteuid() == 0); }

// Programs started by the platform, played by stand-ins on PATH: xdg-open
// appends each of its arguments on a line of the log.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    log_ = dir_.path() + "/xdg-open.log";
    stub("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log_ + "'; done\n", 0755);
    const char* p = std::getenv("PATH");
    oldPath_ = p ? p : "";
    setenv("PATH", (dir_.path() + ":" + oldPath_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }

  void stub(const std::string& script, mode_t mode) {
    std::string f = dir_.path() + "/xdg-open";
    std::ofstream(f) << script;
    ::chmod(f.c_str(), mode);
  }
  // The log once it holds n lines; the opener does not wait for xdg-open.
  std::string logOf(size_t n) {
    std::string s;
    for (int i = 0; i < 500; i++) {
      std::ifstream in(log_);
      s.assign(std::istreambuf_iterator<char>(in), {});
      if (size_t(std::count(s.begin(), s.end(), '\n')) >= n) break;
      std::this_thread::sleep_for(10ms);
    }
    return s;
  }

  TempDir dir_;
  std::string log_, oldPath_;
};

TEST_F(ProgramTest, FoldersAndAddressesReachXdgOpenAsItsOneArgument) {
  auto o = newOpener(Env::posix());
  ASSERT_EQ(o.name, "xdg-open");
  // No shell sees these: quotes, spaces, "%", ";" and "$" arrive as written.
  const std::string folder = "/tmp/it's here; $(rm -rf x) 100%";
  ASSERT_TRUE(o.service->openFolder(folder));
  EXPECT_EQ(logOf(1), folder + "\n");
  ASSERT_TRUE(o.service->openBrowser("http://localhost:8080/?update=1"));
  EXPECT_EQ(logOf(2), folder + "\nhttp://localhost:8080/?update=1\n");
}

// xdg-open says at once when the desktop cannot open a folder; that must
// reach the caller as a failure, whatever the exit status.
TEST_F(ProgramTest, AFolderThatXdgOpenCannotOpenIsAFailureWithItsReason) {
  struct Case {
    std::string script;
    std::string text;
  } cases[] = {
      {"#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n",
       "xdg-open: no program to open folders with (status 3)"},
      {"#!/bin/sh\nexit 4\n", "xdg-open: the file manager failed (status 4)"},
      {"#!/bin/sh\nexit 2\n", "xdg-open: the folder does not exist"},
      {"#!/bin/sh\nexit 9\n", "xdg-open ended with status 9"},
      {"#!/bin/sh\nkill -TERM $$\n", "xdg-open was stopped by signal 15"},
  };
  for (const Case& c : cases) {
    stub(c.script, 0755);
    Status st = XdgOpener(Env::posix()).openFolder("/tmp");
    ASSERT_FALSE(st) << c.text;
    EXPECT_EQ(st.error().key, "open_failed");
    EXPECT_EQ(st.error().text, c.text);
  }
}

TEST_F(ProgramTest, AnXdgOpenThatStaysWithItsFileManagerCountsAsOpened) {
  // It stays until the test lets it go through the pipe, long past the wait.
  const std::string gate = dir_.path() + "/gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  stub("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log_ + "'\nread x < '" + gate + "'\nexit 3\n", 0755);
  EXPECT_TRUE(XdgOpener(Env::posix(), 200ms).openFolder("/srv/share"));
  EXPECT_EQ(logOf(1), "/srv/share\n");
  std::ofstream(gate) << "go\n";  // ends the stand-in
}

TEST_F(ProgramTest, WithoutXdgOpenOpeningFailsAndTheFactoryChoosesNull) {
  // Only a stand-in that is not executable: xdg-open is nowhere.
  stub("#!/bin/sh\n", 0644);
  setenv("PATH", dir_.path().c_str(), 1);
  EXPECT_FALSE(XdgOpener(Env::posix()).openFolder("/tmp"));
  EXPECT_FALSE(XdgOpener(Env::posix()).openBrowser("http://localhost:8080/"));
  auto o = newOpener(Env::posix());
  EXPECT_EQ(o.name, "null");
  EXPECT_EQ(o.why, "xdg-open is not on the PATH");
}

TEST_F(ProgramTest, ExecFailuresAreReportedWithTheirCause) {
  std::string f = dir_.path() + "/broken";
  std::ofstream(f) << "#!/nonexistent/interpreter\n";
  ::chmod(f.c_str(), 0755);
  auto st = spawnDetached({f}, Env::posix());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, ENOENT) << st.error().text;
}

TEST_F(ProgramTest, RunAndWaitGivesTheExitStatusAndTheArgumentsArriveWhole) {
  std::string f = dir_.path() + "/tool";
  std::ofstream(f) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log_ + "'\nexit 7\n";
  ::chmod(f.c_str(), 0755);
  auto r = runAndWait({"tool", "a b", "it's"}, Env::posix());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, 7);
  std::ifstream in(log_);  // read at once: the tool has ended
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a b\nit's\n");
  EXPECT_FALSE(runAndWait({"no-such-tool-here"}, Env::posix()));
}

}  // namespace
}  // namespace talmora::platform
