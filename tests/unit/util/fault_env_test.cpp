#include "talmora/testing/fault_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "talmora/testing/temp_dir.h"
#include "talmora/util/fs.h"

namespace talmora {
namespace {

using Op = FaultEnv::Op;

TEST(FaultEnv, ARuleFailsTheMatchingCallsItCountsTo) {
  struct Case {
    const char* name;
    FaultEnv::Rule rule;
    std::vector<bool> wantFail;  // for mkdir of a, b, c, d in turn
  } cases[] = {
      {"the next call", {Op::mkdir, EACCES}, {true, false, false, false}},
      {"the third call", {Op::mkdir, EACCES, 3}, {false, false, true, false}},
      {"two from the second", {Op::mkdir, EACCES, 2, 2}, {false, true, true, false}},
      {"every call", {Op::mkdir, EACCES, 1, FaultEnv::kForever}, {true, true, true, true}},
      {"only a matching path", {Op::mkdir, EACCES, 1, 1, "/c"}, {false, false, true, false}},
      {"another kind of call", {Op::rmdir, EACCES}, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    FaultEnv env;
    env.add(c.rule);
    std::vector<bool> failed;
    for (const char* name : {"a", "b", "c", "d"}) {
      Status st = env.mkdir(dir / name, 0700);
      failed.push_back(!st);
      if (!st) {
        EXPECT_EQ(st.error().code, EACCES) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir / name)) << c.name << ": a failed call must not reach the disk";
      }
    }
    EXPECT_EQ(failed, c.wantFail) << c.name;
  }
}

TEST(FaultEnv, EveryKindOfCallCanBeFailed) {
  TempFolder dir;
  struct Case {
    Op op;
    std::function<int(FaultEnv&)> call;  // the errno it ended with
  } cases[] = {
      {Op::open, [&](FaultEnv& e) { auto r = e.open(dir / "f", O_RDONLY); return r ? 0 : r.error().code; }},
      {Op::open, [&](FaultEnv& e) { auto r = e.openBeneath(dir.path(), "f", O_RDONLY); return r ? 0 : r.error().code; }},
      {Op::rename, [&](FaultEnv& e) { Status s = e.rename(dir / "f", dir / "g"); return s ? 0 : s.error().code; }},
      {Op::unlink, [&](FaultEnv& e) { Status s = e.unlink(dir / "f"); return s ? 0 : s.error().code; }},
      {Op::rmdir, [&](FaultEnv& e) { Status s = e.rmdir(dir / "d"); return s ? 0 : s.error().code; }},
      {Op::stat, [&](FaultEnv& e) { auto r = e.stat(dir / "f"); return r ? 0 : r.error().code; }},
      {Op::stat, [&](FaultEnv& e) { auto r = e.lstat(dir / "f"); return r ? 0 : r.error().code; }},
      {Op::listDir, [&](FaultEnv& e) { auto r = e.listDir(dir.path()); return r ? 0 : r.error().code; }},
      {Op::freeBytes, [&](FaultEnv& e) { auto r = e.freeBytes(dir.path()); return r ? 0 : r.error().code; }},
      {Op::setTimes, [&](FaultEnv& e) { Status s = e.setTimes(dir / "f", 1, 1, true); return s ? 0 : s.error().code; }},
      {Op::run, [&](FaultEnv& e) { auto r = e.run({"true"}); return r ? 0 : r.error().code; }},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(writeFileInPlace(Env::posix(), dir / "f", "x"));
    ASSERT_TRUE(makeDirs(Env::posix(), dir / "d", 0700));
    FaultEnv env;
    env.add({c.op, EROFS});
    EXPECT_EQ(c.call(env), EROFS) << static_cast<int>(c.op);
    EXPECT_TRUE(std::filesystem::exists(dir / "f") && std::filesystem::exists(dir / "d"));
    EXPECT_EQ(c.call(env), 0) << static_cast<int>(c.op) << ": only the next call fails";
  }
}

TEST(FaultEnv, TheOpenHookRunsBeforeTheRealOpenOfEitherForm) {
  TempFolder dir;
  ASSERT_TRUE(writeFileInPlace(Env::posix(), dir / "f", "x"));
  FaultEnv env;
  std::vector<std::string> seen;
  // The hook may change the disk the open is about to look at.
  env.beforeOpen([&](const std::string& path) {
    seen.push_back(path);
    std::filesystem::remove(dir / "f");
  });
  EXPECT_FALSE(env.openBeneath(dir.path(), "f", O_RDONLY));
  ASSERT_TRUE(writeFileInPlace(Env::posix(), dir / "f", "x"));
  EXPECT_FALSE(env.open(dir / "f", O_RDONLY));
  EXPECT_EQ(seen, (std::vector<std::string>{dir / "f", dir / "f"}));
  EXPECT_EQ(env.paths(Op::open), seen);
}

TEST(FaultEnv, SyncRulesCoverFsyncAndFdatasyncOfTheNamedFile) {
  TempFolder dir;
  FaultEnv env;
  env.add({Op::sync, EIO, 2, 1, "/b"});
  auto a = env.open(dir / "a", O_WRONLY | O_CREAT);
  auto b = env.open(dir / "b", O_WRONLY | O_CREAT);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE((*a)->sync());
  EXPECT_TRUE((*b)->sync());
  Status second = (*b)->dataSync();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, EIO);
  EXPECT_TRUE((*b)->sync());
}

TEST(FaultEnv, AFullDiskTakesWhatFitsThenFailsWithENOSPC) {
  TempFolder dir;
  FaultEnv env;
  env.diskFullAfter(10);
  auto f = env.open(dir / "f", O_WRONLY | O_CREAT);
  ASSERT_TRUE(f);
  size_t written = 99;
  EXPECT_TRUE((*f)->writeAll("123456", &written));
  EXPECT_EQ(written, 6u);
  Status st = (*f)->writeAll("abcdef", &written);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, ENOSPC);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(*readFile(Env::posix(), dir / "f"), "123456abcd");
  EXPECT_EQ(*env.freeBytes(dir.path()), 0);
  EXPECT_EQ((*f)->writeAll("z", &written).error().code, ENOSPC);
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE((*f)->writeAll(""));

  env.clearRules();
  EXPECT_TRUE((*f)->writeAll("more"));
}

TEST(FaultEnv, ProgramsAreRecordedInsteadOfStarted) {
  TempFolder dir;
  FaultEnv env;
  env.setExitStatus({126, 0});
  const std::string touched = dir / "touched";
  EXPECT_TRUE(env.start({"xdg-open", "http://localhost:1/?a=1&b=2"}));
  auto r = env.run({"touch", touched});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, 126);
  EXPECT_FALSE(std::filesystem::exists(touched));
  EXPECT_EQ(env.programs(), (std::vector<std::vector<std::string>>{{"xdg-open", "http://localhost:1/?a=1&b=2"},
                                                                  {"touch", touched}}));
  EXPECT_EQ(env.paths(Op::start), std::vector<std::string>{"xdg-open http://localhost:1/?a=1&b=2"});
}

TEST(FaultEnv, AProgramThatCannotBeStartedIsNotRecorded) {
  FaultEnv env;
  env.add({Op::start, ENOENT, 1, FaultEnv::kForever, "pkexec"});
  Status st = env.start({"pkexec", "ufw", "allow", "8080/tcp"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, ENOENT);
  EXPECT_TRUE(env.start({"xdg-open", "x"}));
  EXPECT_EQ(env.programs(), (std::vector<std::vector<std::string>>{{"xdg-open", "x"}}));
}

TEST(FaultEnv, StartsRealProgramsWhenTold) {
  FaultEnv env;
  env.startProgramsForReal(true);
  auto r = env.run({"sh", "-c", "exit 4"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, 4);
  EXPECT_EQ(env.programs().size(), 1u);
}

TEST(FaultEnv, RunOutputGivesTheSetOutputAndObeysRunRules) {
  FaultEnv env;
  env.setOutput("Status: active\n");
  auto r = env.runOutput({"ufw", "status"}, 6);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "Status");
  env.add({Op::run, ENOENT, 1, 1, "ufw"});
  EXPECT_EQ(env.runOutput({"ufw", "status"}, 100).error().code, ENOENT);
  env.startProgramsForReal(true);
  auto real = env.runOutput({"sh", "-c", "echo real"}, 100);
  ASSERT_TRUE(real);
  EXPECT_EQ(real->out, "real\n");
  EXPECT_EQ(env.paths(Op::run).size(), 3u);
}

TEST(FaultEnv, SleepingMovesItsClockInsteadOfWaiting) {
  FaultEnv env(Env::posix(), 1'000'000);
  const auto steady = env.clock().steadyNow();
  env.sleepFor(std::chrono::hours(1));
  EXPECT_EQ(env.clock().nowMs(), 1'000'000 + 3'600'000);
  EXPECT_EQ(env.clock().steadyNow() - steady, std::chrono::hours(1));
  env.advance(std::chrono::milliseconds(5));
  EXPECT_EQ(env.manualClock().nowMs(), 1'000'000 + 3'600'005);
}

TEST(FaultEnv, HardLinksAndSessionStartsCanBeFailed) {
  TempFolder dir;
  ASSERT_TRUE(writeFileInPlace(Env::posix(), dir / "f", "x"));
  FaultEnv env;
  env.add({Op::hardLink, EXDEV});
  EXPECT_EQ(env.hardLink(dir / "f", dir / "g").error().code, EXDEV);
  EXPECT_FALSE(std::filesystem::exists(dir / "g"));
  ASSERT_TRUE(env.hardLink(dir / "f", dir / "g"));
  EXPECT_EQ(*readFile(Env::posix(), dir / "g"), "x");

  env.add({Op::startSession, ENOENT, 1, 1, "/opt/new"});
  EXPECT_EQ(env.startInNewSession({"/opt/new", "-updated"}, "/opt").error().code, ENOENT);
  ASSERT_TRUE(env.startInNewSession({"/opt/new", "-updated"}, "/opt"));
  EXPECT_EQ(env.programs(), (std::vector<std::vector<std::string>>{{"/opt/new", "-updated"}}));
  EXPECT_EQ(env.sessionDirs(), std::vector<std::string>{"/opt"});
}

TEST(FaultEnv, StoppableSleepMovesTheClockOrHoldsUntilItsStop) {
  using std::chrono::seconds;
  FaultEnv env(Env::posix(), 0);
  EXPECT_TRUE(env.sleepFor(seconds(5), std::stop_token()));
  EXPECT_EQ(env.clock().nowMs(), 5000);

  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(env.sleepFor(seconds(5), stopped.get_token()));
  EXPECT_EQ(env.clock().nowMs(), 5000);

  env.holdWaits(true);
  std::optional<bool> held;
  std::jthread sleeper([&](std::stop_token st) { held = env.sleepFor(seconds(7), st); });
  sleeper.request_stop();
  sleeper.join();
  EXPECT_EQ(held, false);
  EXPECT_EQ(env.clock().nowMs(), 5000);
  env.holdWaits(false);

  env.stopWaitsAfter(1);
  EXPECT_TRUE(env.sleepFor(seconds(1), std::stop_token()));
  EXPECT_FALSE(env.sleepFor(seconds(1), std::stop_token()));
  EXPECT_EQ(env.waits(), (std::vector<std::chrono::milliseconds>{seconds(5), seconds(5), seconds(7), seconds(1)}));
}

}  // namespace
}  // namespace talmora
