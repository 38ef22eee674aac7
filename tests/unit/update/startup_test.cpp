// The restart, the clean-up at start, the check schedule, and stopping the
// updater's tasks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "talmora/update/updater.h"
#include "update_fixture.h"

namespace talmora::update::testing {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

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
    Updater u(Env::posix(), o);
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
  Updater u(Env::posix(), o);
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

using UpdateRestartEnv = UpdateFixture;

TEST_F(UpdateRestartEnv, StartsTheProgramInItsFolderOrReportsWhyItCouldNot) {
  UpdaterOptions o = options("http://127.0.0.2:1/none.json");
  o.args = {"-port", "1", "/some file"};
  Updater u(env, o);
  const std::string exe = tmp.file("app/talmora-transfer");
  ASSERT_TRUE(u.updRestart(exe, 8099));
  EXPECT_EQ(env.programs(), (std::vector<std::vector<std::string>>{
                                {exe, "-port", "8099", "-updated", "/some file"}}));
  EXPECT_EQ(env.sessionDirs(), std::vector<std::string>{tmp.file("app")});

  env.add({FaultEnv::Op::startSession, EACCES});
  Status refused = u.updRestart(exe, 8099);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, EACCES);
  EXPECT_EQ(refused.error().text, "start " + exe + ": Permission denied");
  EXPECT_EQ(env.programs().size(), 1u);
}

using UpdateCleanup = UpdateFixture;

TEST_F(UpdateCleanup, RemovesTheOldProgramAndStagedFilesNoLongerNewer) {
  UpdaterOptions o = options("http://127.0.0.2:1/none.json");
  ASSERT_TRUE(updfmt::testing::run("mkdir -p '" + tmp.file("app") + "'"));
  writeBytes(o.exePath, "new");
  writeBytes(o.exePath + ".old", "old");
  Updater u(env, o);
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
  EXPECT_TRUE(env.waits().empty());
}

TEST_F(UpdateCleanup, RetriesTheOldProgramEvery3SecondsUpTo20Times) {
  struct Case {
    const char* name;
    int failures;  // removals of ".old" that fail before one works
    size_t waits;
    bool removed;
  };
  for (const Case& c : std::vector<Case>{{"still held twice", 2, 2, true}, {"held throughout", FaultEnv::kForever, 20, false}}) {
    SCOPED_TRACE(c.name);
    env.clearRules();
    env.clearWaits();
    UpdaterOptions o = options("http://127.0.0.2:1/none.json");
    ASSERT_TRUE(updfmt::testing::run("mkdir -p '" + tmp.file("app") + "'"));
    writeBytes(o.exePath, "new");
    writeBytes(o.exePath + ".old", "old");
    env.add({FaultEnv::Op::unlink, EBUSY, 1, c.failures, ".old"});
    Updater u(env, o);
    writeBytes(u.updDir() + "/Talmora-Transfer-3.2.0", "x");
    u.updCleanup();
    EXPECT_EQ(env.waits(), std::vector<milliseconds>(c.waits, seconds(3)));
    EXPECT_EQ(::access((o.exePath + ".old").c_str(), F_OK) != 0, c.removed);
    // The staged files are cleaned up either way.
    EXPECT_NE(::access((u.updDir() + "/Talmora-Transfer-3.2.0").c_str(), F_OK), 0);
  }
}

using UpdateSchedule = UpdateFixture;

TEST_F(UpdateSchedule, ChecksAfter15SecondsThenWhenTheLastCheckIsOver6HoursOld) {
  FaultServer server(exe);
  server.setManifest(500, "");
  Updater u(env, options(server.base() + "/update/talmora-transfer.json"));
  env.stopWaitsAfter(1 + 14);  // the first wait and fourteen hours
  u.updLoop(std::stop_token());
  std::vector<std::chrono::milliseconds> want{std::chrono::seconds(15)};
  for (int i = 0; i < 14; ++i) want.push_back(std::chrono::hours(1));
  EXPECT_EQ(env.waits(), want);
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
    Updater u(env, o);
    env.stopWaitsAfter(1 + 14);  // fourteen hours: a check at start and again each time 6 h have passed
    u.updLoop(std::stop_token());
    EXPECT_EQ(u.updSnapshot().Err, update::error::net);
    std::lock_guard lk(logMu);
    EXPECT_EQ(logLines, c.want) << c.line;
  }
}

TEST_F(UpdateSchedule, StopsWhenTold) {
  Updater u(env, options("http://127.0.0.2:1/none.json"));
  env.holdWaits(true);
  std::jthread loop([&](std::stop_token stop) { u.updLoop(stop); });
  ASSERT_TRUE(eventually([&] { return env.waits().size() == 1; }));
  loop.request_stop();
  loop.join();
  EXPECT_EQ(env.waits().size(), 1u);
}

// A listener on 127.0.0.2 that accepts connections and never answers.
struct SilentServer {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  SilentServer() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, kTestHost, &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fd); }
};

using UpdateStop = UpdateFixture;

TEST_F(UpdateStop, EndsTheCleanUpAndTheScheduleWhileTheyWait) {
  UpdaterOptions o = options("http://127.0.0.2:1/none.json");
  ASSERT_TRUE(updfmt::testing::run("mkdir -p '" + tmp.file("app") + "'"));
  writeBytes(o.exePath + ".old", "old");
  // The clean-up waits for a previous process that never lets go.
  env.add({FaultEnv::Op::unlink, EBUSY, 1, FaultEnv::kForever, ".old"});
  env.holdWaits(true);
  for (bool byDestructor : {false, true}) {
    SCOPED_TRACE(byDestructor ? "destroyed" : "stopped");
    env.clearWaits();
    auto u = std::make_unique<Updater>(env, o);
    u->start();
    ASSERT_TRUE(eventually([&] { return env.waits().size() == 2; }));
    // Held waits end only by a stop: returning here means both threads were told and have ended.
    if (byDestructor) {
      u.reset();
    } else {
      u->stop();
      u->stop();
    }
    std::vector<milliseconds> waits = env.waits();
    std::sort(waits.begin(), waits.end());
    EXPECT_EQ(waits, (std::vector<milliseconds>{seconds(3), seconds(15)}));
  }
}

TEST_F(UpdateStop, EndsACheckWaitingForTheServerAndRecordsNothing) {
  SilentServer silent;
  UpdaterOptions o = options("http://127.0.0.2:" + std::to_string(silent.port) + "/update/talmora-transfer.json");
  o.manifestTimeout = hours(1);
  Updater u(env, o);
  std::optional<Result<UpdState>> got;
  std::jthread check([&] { got = u.updCheck(); });
  // Connected: the request waits for an answer that never comes.
  const int conn = ::accept(silent.fd, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  u.stop();
  check.join();
  ::close(conn);
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(*got);
  EXPECT_EQ(updCode(got->error()), error::cancel);
  UpdState st = u.updSnapshot();
  EXPECT_EQ(st.Checked, 0);
  EXPECT_FALSE(st.Err);
  // Stopped for good: a download is refused.
  Status d = u.updDownload();
  ASSERT_FALSE(d);
  EXPECT_EQ(updCode(d.error()), error::cancel);
}

}  // namespace
}  // namespace talmora::update::testing
