// The restart, the clean-up at start and the check schedule.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "talmora/update/updater.h"
#include "update_fixture.h"

namespace talmora::update::testing {
namespace {

TEST(UpdateRestartArgs, PortAndUpdatedOptionsAreReplaced) {
  struct Case {
    std::vector<std::string> given, want;
  };
  const std::vector<Case> cases = {
      {{"-port", "9000", "-updated", "/home/a/f.txt"}, {"-port", "8081", "-updated", "/home/a/f.txt"}},
      {{"--port=9000", "-nobrowser", "/x"}, {"-port", "8081", "-updated", "-nobrowser", "/x"}},
      {{"/a", "/b"}, {"-port", "8081", "-updated", "/a", "/b"}},
      {{"-updated=true", "--updated", "-port=1", "--port", "2", "-dir", "/d"},
       {"-port", "8081", "-updated", "-dir", "/d"}},
      {{"-portal", "x"}, {"-port", "8081", "-updated", "-portal", "x"}},
  };
  for (const Case& c : cases) {
    UpdaterOptions o;
    o.args = c.given;
    Updater u(o);
    EXPECT_EQ(u.updRestartArgs(8081), c.want);
  }
}

TEST(UpdateRestart, StartsInANewSessionWithoutTerminalInTheProgramsFolder) {
  TempDir tmp;
  const std::string out = tmp.file("seen");
  const std::string script = tmp.file("bin/talmora-transfer");
  ASSERT_TRUE(updfmt::testing::run("mkdir -p '" + tmp.file("bin") + "'"));
  writeBytes(script,
             "#!/bin/sh\n"
             "{ echo \"$*\"; pwd; cut -d' ' -f6 /proc/$$/stat; echo $$; "
             "[ -t 0 ] && echo tty || echo notty; [ -e /proc/$$/fd/$LEAK ] && echo leaked || echo closed; } > '" + out + ".tmp'\n"
             "mv '" + out + ".tmp' '" + out + "'\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  // A descriptor without close-on-exec, like a listening socket might be.
  int leak = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leak, 3);
  ::setenv("LEAK", std::to_string(leak).c_str(), 1);
  UpdaterOptions o;
  o.args = {"-port", "1", "/some file"};
  Updater u(o);
  Status started = u.updRestart(script, 8099);
  ::close(leak);
  ::unsetenv("LEAK");
  ASSERT_TRUE(started);
  ASSERT_TRUE(eventually([&] { return ::access(out.c_str(), F_OK) == 0; }));
  std::istringstream seen(readBytes(out));
  std::string args, cwd, sid, pid, tty, fds;
  std::getline(seen, args), std::getline(seen, cwd), std::getline(seen, sid), std::getline(seen, pid);
  std::getline(seen, tty), std::getline(seen, fds);
  EXPECT_EQ(args, "-port 8099 -updated /some file");
  EXPECT_EQ(cwd, tmp.file("bin"));
  EXPECT_EQ(sid, pid);
  EXPECT_EQ(tty, "notty");
  EXPECT_EQ(fds, "closed");

  Status missing = u.updRestart(tmp.file("bin/none"), 8099);
  EXPECT_FALSE(missing);
}

using UpdateCleanup = UpdateFixture;

TEST_F(UpdateCleanup, RemovesTheOldProgramAndStagedFilesNoLongerNewer) {
  UpdaterOptions o = options("http://127.0.0.2:1/none.json");
  ASSERT_TRUE(updfmt::testing::run("mkdir -p '" + tmp.file("app") + "'"));
  writeBytes(o.exePath, "new");
  writeBytes(o.exePath + ".old", "old");
  Updater u(o);
  const std::string d = u.updDir();
  for (const char* n : {"Talmora-Transfer-3.2.1", "Talmora-Transfer-3.2.0", "Talmora-Transfer-v3.2.1.0",
                        "Talmora-Transfer-junk", "Talmora-Transfer-3.2.2", "Talmora-Transfer-3.2.1.part",
                        "Talmora-Transfer-3.2.2.part", "other"}) {
    writeBytes(d + "/" + n, "x");
  }
  u.updCleanup();
  std::vector<std::string> left;
  for (const char* n : {"Talmora-Transfer-3.2.1", "Talmora-Transfer-3.2.0", "Talmora-Transfer-v3.2.1.0",
                        "Talmora-Transfer-junk", "Talmora-Transfer-3.2.2", "Talmora-Transfer-3.2.1.part",
                        "Talmora-Transfer-3.2.2.part", "other"}) {
    if (::access((d + "/" + n).c_str(), F_OK) == 0) left.push_back(n);
  }
  EXPECT_EQ(left, (std::vector<std::string>{"Talmora-Transfer-3.2.2", "Talmora-Transfer-3.2.1.part",
                                            "Talmora-Transfer-3.2.2.part", "other"}));
  EXPECT_NE(::access((o.exePath + ".old").c_str(), F_OK), 0);
  EXPECT_EQ(readBytes(o.exePath), "new");
  EXPECT_TRUE(sleeper.waits().empty());
}

using UpdateSchedule = UpdateFixture;

TEST_F(UpdateSchedule, ChecksAfter15SecondsThenWhenTheLastCheckIsOver6HoursOld) {
  FaultServer server(exe);
  server.setManifest(500, "");
  Updater u(options(server.base() + "/update/talmora-transfer.json"));
  sleeper.stopAfter(1 + 14);  // the first wait and fourteen hours
  CancelSignal stop;
  u.updLoop(stop);
  std::vector<std::chrono::milliseconds> want{std::chrono::seconds(15)};
  for (int i = 0; i < 14; ++i) want.push_back(std::chrono::hours(1));
  EXPECT_EQ(sleeper.waits(), want);
  // At 15 s, then at 15 s + 7 h and 15 s + 14 h: each more than 6 h after the last.
  EXPECT_EQ(server.manifestHits(), 3);
}

TEST_F(UpdateSchedule, AFailedCheckWritesItsOneLineOnceOrNothing) {
  struct Case {
    std::string line;
    std::vector<std::string> want;
  } cases[] = {{"  Couldn't check for updates; the program works as usual.",
                {"  Couldn't check for updates; the program works as usual."}},
               {"", {}}};
  for (const Case& c : cases) {
    {
      std::lock_guard lk(logMu);
      logLines.clear();
    }
    UpdaterOptions o = options("http://127.0.0.2:1/update/talmora-transfer.json");  // nothing answers there
    o.checkFailedLine = c.line;
    Updater u(o);
    sleeper.reset();
    sleeper.stopAfter(1 + 14);  // fourteen hours: a check at start and again each time 6 h have passed
    CancelSignal stop;
    u.updLoop(stop);
    EXPECT_EQ(u.updSnapshot().Err, "upd_net");
    std::lock_guard lk(logMu);
    EXPECT_EQ(logLines, c.want) << c.line;
  }
}

TEST_F(UpdateSchedule, StopsWhenTold) {
  Updater u(options("http://127.0.0.2:1/none.json"));
  sleeper.hold();
  CancelSignal stop;
  std::thread loop([&] { u.updLoop(stop); });
  ASSERT_TRUE(eventually([&] { return sleeper.waits().size() == 1; }));
  stop.cancel();
  loop.join();
  EXPECT_EQ(sleeper.waits().size(), 1u);
}

}  // namespace
}  // namespace talmora::update::testing
