#include "talmora/util/env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <filesystem>
#include <map>
#include <thread>

#include "child_reaper.h"
#include "open_beneath.h"
#include "talmora/testing/fault_env.h"
#include "talmora/testing/temp_dir.h"
#include "talmora/util/fs.h"

namespace talmora {
namespace {

namespace fs = std::filesystem;

class PosixEnv : public ::testing::Test {
 protected:
  Env& env = Env::posix();
  TempFolder dir;

  std::string put(const std::string& rel, const std::string& text) {
    const std::string p = dir / rel;
    EXPECT_TRUE(writeFileInPlace(env, p, text)) << p;
    return p;
  }
};

TEST_F(PosixEnv, OpenPassesTheFlagsThrough) {
  const std::string file = put("file", "x");
  fs::create_symlink(file, dir / "link");
  struct Case {
    const char* name;
    std::string path;
    int flags;
    int wantErr;
  } cases[] = {
      {"new file", dir / "new", O_WRONLY | O_CREAT, 0},
      {"exclusive over an existing file", file, O_WRONLY | O_CREAT | O_EXCL, EEXIST},
      {"no-follow on a link", dir / "link", O_RDONLY | O_NOFOLLOW, ELOOP},
      {"link followed", dir / "link", O_RDONLY, 0},
      {"missing", dir / "missing", O_RDONLY, ENOENT},
      {"a file as a folder", file, O_RDONLY | O_DIRECTORY, ENOTDIR},
  };
  for (const Case& c : cases) {
    auto f = env.open(c.path, c.flags, 0600);
    EXPECT_EQ(f.ok() ? 0 : f.error().code, c.wantErr) << c.name;
  }
}

TEST_F(PosixEnv, NoOpenedFileIsInheritedByAStartedProgram) {
  auto f = env.open(dir / "f", O_WRONLY | O_CREAT);
  ASSERT_TRUE(f);
  const std::string fd = std::to_string((*f)->fd());
  auto r = env.run({"sh", "-c", "[ ! -e /proc/$$/fd/" + fd + " ]"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, 0) << "descriptor " << fd << " reached the program";
}

TEST_F(PosixEnv, FileWritesSeeksReadsAndCloses) {
  auto f = env.open(dir / "f", O_RDWR | O_CREAT, 0600);
  ASSERT_TRUE(f);
  File& file = **f;
  size_t written = 0;
  ASSERT_TRUE(file.writeAll("hello world", &written));
  EXPECT_EQ(written, 11u);
  ASSERT_TRUE(file.seek(6));
  ASSERT_TRUE(file.writeAll("WORLD"));
  ASSERT_TRUE(file.seek(0));
  char buf[32];
  auto n = file.read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "hello WORLD");
  auto end = file.read(buf, sizeof buf);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 0u);
  ASSERT_TRUE(file.sync());
  ASSERT_TRUE(file.dataSync());
  auto fi = file.info();
  ASSERT_TRUE(fi);
  EXPECT_EQ(fi->size, 11);
  EXPECT_EQ(fi->type, FileType::regular);
  EXPECT_EQ(fi->mode, 0600u);
  ASSERT_TRUE(file.close());
  Status again = file.close();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, EBADF);
}

TEST_F(PosixEnv, SetModeIsExactWhateverTheUmask) {
  auto f = env.open(dir / "f", O_WRONLY | O_CREAT, 0666);
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->setMode(0640));
  EXPECT_EQ(env.stat(dir / "f")->mode, 0640u);
}

TEST_F(PosixEnv, TimesRoundTripToTheMillisecondEvenBeforeTheEpoch) {
  const std::string p = put("f", "x");
  for (int64_t ms : {int64_t{0}, int64_t{1}, int64_t{999}, int64_t{1500}, int64_t{-1}, int64_t{-1500},
                     int64_t{1'700'000'000'123}}) {
    ASSERT_TRUE(env.setTimes(p, ms, ms, true)) << ms;
    EXPECT_EQ(env.stat(p)->mtimeMs, ms) << "path form " << ms;
    auto f = env.open(p, O_WRONLY);
    ASSERT_TRUE(f);
    ASSERT_TRUE((*f)->setTimes(ms + 7, ms + 7)) << ms;
    EXPECT_EQ((*f)->info()->mtimeMs, ms + 7) << "file form " << ms;
  }
}

TEST_F(PosixEnv, SetTimesWithoutFollowingChangesTheLinkNotItsTarget) {
  const std::string p = put("f", "x");
  fs::create_symlink(p, dir / "link");
  ASSERT_TRUE(env.setTimes(p, 5000, 5000, true));
  ASSERT_TRUE(env.setTimes(dir / "link", 9000, 9000, false));
  EXPECT_EQ(env.stat(p)->mtimeMs, 5000);
  EXPECT_EQ(env.lstat(dir / "link")->mtimeMs, 9000);
}

TEST_F(PosixEnv, StatFollowsALinkAndLstatDescribesIt) {
  const std::string p = put("f", "12345");
  fs::create_symlink(p, dir / "link");
  auto followed = env.stat(dir / "link");
  auto itself = env.lstat(dir / "link");
  ASSERT_TRUE(followed);
  ASSERT_TRUE(itself);
  EXPECT_EQ(followed->type, FileType::regular);
  EXPECT_EQ(followed->size, 5);
  EXPECT_EQ(itself->type, FileType::symlink);
  EXPECT_EQ(env.stat(dir.path())->type, FileType::directory);
}

TEST_F(PosixEnv, BirthTimeIsTheCreationTimeOrZero) {
  // Whether the file system keeps a birth time is its own choice.
  const std::string p = put("f", "x");
  ASSERT_TRUE(env.setTimes(p, 1000, 1000, true));
  auto fi = env.stat(p);
  ASSERT_TRUE(fi);
  if (fi->birthMs != 0) {
    EXPECT_NEAR(static_cast<double>(fi->birthMs), static_cast<double>(unixMs()), 24.0 * 3600 * 1000);
  }
}

TEST_F(PosixEnv, FolderCallsReportTheSystemsErrno) {
  const std::string file = put("file", "x");
  ASSERT_TRUE(env.mkdir(dir / "full", 0700));
  put("full/inside", "x");
  const std::string missing = dir / "missing";
  struct Case {
    const char* name;
    Status st;
    int wantErr;
  } cases[] = {
      {"mkdir over an existing folder", env.mkdir(dir / "full", 0700), EEXIST},
      {"mkdir below a missing folder", env.mkdir(missing + "/x", 0700), ENOENT},
      {"rmdir of a folder with files", env.rmdir(dir / "full"), ENOTEMPTY},
      {"unlink of a missing file", env.unlink(missing), ENOENT},
      {"rename of a missing file", env.rename(missing, dir / "to"), ENOENT},
      {"rename of a file over a folder", env.rename(file, dir / "full"), EISDIR},
  };
  for (const Case& c : cases) EXPECT_EQ(c.st.ok() ? 0 : c.st.error().code, c.wantErr) << c.name;
  EXPECT_EQ(env.stat(missing).error().code, ENOENT);
  EXPECT_EQ(env.freeBytes(missing).error().code, ENOENT);
  EXPECT_EQ(env.listDir(file).error().code, ENOTDIR);
}

TEST_F(PosixEnv, RenameUnlinkAndRmdirDoTheirJob) {
  const std::string a = put("a", "new");
  const std::string b = put("b", "old");
  ASSERT_TRUE(env.rename(a, b));
  EXPECT_EQ(*readFile(env, b), "new");
  EXPECT_FALSE(fs::exists(a));
  ASSERT_TRUE(env.unlink(b));
  ASSERT_TRUE(env.mkdir(dir / "d", 0700));
  ASSERT_TRUE(env.rmdir(dir / "d"));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(PosixEnv, HardLinkGivesASecondNameAndRealPathResolvesLinks) {
  const std::string a = put("a", "one file");
  ASSERT_TRUE(env.hardLink(a, dir / "b"));
  EXPECT_EQ(*readFile(env, dir / "b"), "one file");
  EXPECT_EQ(env.hardLink(a, dir / "b").error().code, EEXIST);
  ASSERT_TRUE(env.mkdir(dir / "real", 0700));
  fs::create_directory_symlink(dir / "real", dir / "link");
  put("real/f", "x");
  auto resolved = env.realPath(dir / "link/f");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, fs::canonical(dir.path()).string() + "/real/f");
  EXPECT_EQ(env.realPath(dir / "none").error().code, ENOENT);
}

TEST_F(PosixEnv, FreeBytesIsWhatDfCountsAsAvailable) {
  auto got = env.freeBytes(dir.path());
  ASSERT_TRUE(got) << got.error().text;
  auto df = env.runOutput({"df", "--output=avail", "-B1", dir.path()}, 4096);
  ASSERT_TRUE(df && df->status.ok());
  int64_t avail = std::stoll(df->out.substr(df->out.find('\n') + 1));
  // Other programs write meanwhile; the two looks are a moment apart.
  EXPECT_NEAR(double(*got), double(avail), double(256 << 20));
  EXPECT_FALSE(env.freeBytes(dir / "missing"));
}

TEST_F(PosixEnv, BirthTimeIsWhenTheFileWasMadeNotWhenItChanged) {
  const int64_t before = unixMs();
  const std::string f = put("made-now.txt", "x");
  const int64_t after = unixMs();
  // A modification time far in the past must not pass for the birth time.
  ASSERT_TRUE(env.setTimes(f, 1'000'000'000'000, 1'000'000'000'000, true));
  auto fi = env.stat(f);
  ASSERT_TRUE(fi);
  if (fi->birthMs == 0) GTEST_SKIP() << "this file system keeps no birth times";
  // The file system's clock runs in coarse steps.
  EXPECT_GE(fi->birthMs, before - 1000);
  EXPECT_LE(fi->birthMs, after + 1000);
}

TEST_F(PosixEnv, FreeBytesOfAWritableFolderIsPositive) {
  auto n = env.freeBytes(dir.path());
  ASSERT_TRUE(n);
  EXPECT_GT(*n, 0);
}

TEST_F(PosixEnv, ListDirGivesEveryNameWithItsOwnType) {
  put("file", "x");
  ASSERT_TRUE(env.mkdir(dir / "sub", 0700));
  fs::create_directory_symlink(dir / "sub", dir / "link");
  auto entries = env.listDir(dir.path());
  ASSERT_TRUE(entries);
  std::map<std::string, FileType> got;
  for (const auto& e : *entries) got[e.name] = e.type;
  std::map<std::string, FileType> want = {
      {"file", FileType::regular}, {"sub", FileType::directory}, {"link", FileType::symlink}};
  EXPECT_EQ(got, want);
}

TEST_F(PosixEnv, WalkIsSortedDepthFirstAndNeverFollowsALink) {
  ASSERT_TRUE(makeDirs(env, dir / "b/inner", 0700));
  put("b/inner/z", "x");
  put("b/a", "x");
  put("c", "x");
  put("a", "x");
  fs::create_directory_symlink(dir / "b", dir / "b-link");
  std::vector<std::string> seen;
  ASSERT_TRUE(walk(env, dir.path(), [&](const std::string& rel, const DirEntry&) {
    seen.push_back(rel);
    return WalkStep::into;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "b/a", "b/inner", "b/inner/z", "b-link", "c"}));
}

TEST_F(PosixEnv, WalkStopsWhenTheVisitorSaysSoAndFailsOnAMissingRoot) {
  put("a", "x");
  put("b", "x");
  int visits = 0;
  EXPECT_TRUE(walk(env, dir.path(), [&](const std::string&, const DirEntry&) {
    return ++visits < 1 ? WalkStep::into : WalkStep::stop;
  }));
  EXPECT_EQ(visits, 1);
  Status st = walk(env, dir / "missing", [](const std::string&, const DirEntry&) { return WalkStep::into; });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, ENOENT);
}

// A listing shows what it can: a folder the visitor passes over, or one that
// cannot be read, leaves the rest of the walk as it was.
TEST_F(PosixEnv, WalkPassesOverFoldersItIsToldToOrCannotList) {
  ASSERT_TRUE(makeDirs(env, dir / "skip", 0700));
  ASSERT_TRUE(makeDirs(env, dir / "unreadable", 0700));
  put("skip/x", "x");
  put("unreadable/y", "x");
  put("z", "x");
  FaultEnv faults(env);
  faults.add({FaultEnv::Op::listDir, EACCES, 1, FaultEnv::kForever, "unreadable"});
  std::vector<std::string> seen;
  ASSERT_TRUE(walk(faults, dir.path(), [&](const std::string& rel, const DirEntry&) {
    seen.push_back(rel);
    return rel == "skip" ? WalkStep::over : WalkStep::into;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"skip", "unreadable", "z"}));
}

TEST_F(PosixEnv, RunGivesTheExitCodeOrTheSignal) {
  struct Case {
    std::vector<std::string> argv;
    int code;
    int signal;
  } cases[] = {
      {{"true"}, 0, 0},
      {{"sh", "-c", "exit 3"}, 3, 0},
      {{"sh", "-c", "kill -TERM $$"}, 0, SIGTERM},
      // Shell characters reach the program as they are.
      {{"test", "a;b $(touch x) `y` *", "=", "a;b $(touch x) `y` *"}, 0, 0},
      {{"/bin/sh", "-c", "exit 7"}, 7, 0},
  };
  for (const Case& c : cases) {
    auto r = env.run(c.argv);
    ASSERT_TRUE(r) << c.argv.back();
    EXPECT_EQ(r->code, c.code) << c.argv.back();
    EXPECT_EQ(r->signal, c.signal) << c.argv.back();
    EXPECT_EQ(r->ok(), c.code == 0 && c.signal == 0);
  }
}

TEST_F(PosixEnv, AProgramThatCannotStartIsAnError) {
  const std::vector<std::string> missing = {"talmora-no-such-program"};
  EXPECT_EQ(env.run(missing).error().code, ENOENT);
  EXPECT_EQ(env.start(missing).error().code, ENOENT);
  EXPECT_EQ(env.run({dir / "absent"}).error().code, ENOENT);
  EXPECT_EQ(env.run({}).error().code, EINVAL);
}

TEST_F(PosixEnv, StartReturnsAndTheProgramRunsOnItsOwn) {
  const std::string done = dir / "done";
  ASSERT_TRUE(env.start({"sh", "-c", "echo ok > \"$1.part\" && mv \"$1.part\" \"$1\"", "sh", done}));
  // Waits for the program's own result, not for time to pass.
  for (int i = 0; i < 1000 && !fs::exists(done); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(*readFile(env, done), "ok\n");
}

TEST_F(PosixEnv, ProgramsStartWithDefaultSignalsAndNullStandardStreams) {
  // As on a connection thread: SIGPIPE blocked here and ignored process-wide.
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe, &old), 0);
  auto oldHandler = std::signal(SIGPIPE, SIG_IGN);
  const char* script =
      "status=/proc/$$/status\n"
      "blk=$(sed -n 's/^SigBlk:[[:space:]]*//p' $status); blk=${blk#${blk%????}}\n"
      "ign=$(sed -n 's/^SigIgn:[[:space:]]*//p' $status); ign=${ign#${ign%????}}\n"
      "[ $(( 0x$blk & 0x1000 )) -eq 0 ] || exit 1\n"
      "[ $(( 0x$ign & 0x1000 )) -eq 0 ] || exit 2\n"
      "[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] || exit 3\n"
      "[ \"$(readlink /proc/$$/fd/2)\" = /dev/null ] || exit 4\n";
  auto r = env.run({"sh", "-c", script});
  std::signal(SIGPIPE, oldHandler);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, 0) << "1: SIGPIPE blocked, 2: ignored, 3/4: streams not /dev/null";
}

TEST_F(PosixEnv, RunOutputKeepsStandardOutputUpToTheLimit) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    size_t max;
    std::string want;
    int code;
  } cases[] = {
      {"all of it", {"sh", "-c", "printf 'a b\\nc'; echo err >&2"}, 100, "a b\nc", 0},
      {"cut at the limit", {"sh", "-c", "printf 0123456789"}, 4, "0123", 0},
      // Far more than a pipe holds: the program must still finish.
      {"a flood after the limit", {"sh", "-c", "head -c 300000 /dev/zero | tr '\\0' x; exit 3"}, 2, "xx", 3},
      {"nothing", {"true"}, 10, "", 0},
  };
  for (const Case& c : cases) {
    auto r = env.runOutput(c.argv, c.max);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->out, c.want) << c.name;
    EXPECT_EQ(r->status.code, c.code) << c.name;
  }
  EXPECT_EQ(env.runOutput({"talmora-no-such-program"}, 10).error().code, ENOENT);
}

// Both ways of opening below a folder (openat2 and the walk of openat
// calls that stands in on older kernels) refuse every link on the way.
TEST_F(PosixEnv, OpenBeneathFollowsNoLinkOnTheWayEitherWay) {
  fs::create_directories(dir / "base/sub/deeper");
  fs::create_directories(dir / "outside");
  put("base/sub/deeper/f.txt", "inside");
  const std::string secret = put("outside/secret.txt", "secret");
  fs::create_symlink(secret, dir / "base/file-link");
  fs::create_symlink(dir / "outside", dir / "base/dir-link");
  fs::create_symlink("deeper", dir / "base/sub/near-link");  // a link that stays inside is refused too
  fs::create_symlink("..", dir / "base/sub/up");
  struct Case {
    std::string rel;
    const char* want;  // the content, or nullptr when the open must fail
  } cases[] = {
      {"sub/deeper/f.txt", "inside"},
      {"./sub//deeper/./f.txt", "inside"},
      {"file-link", nullptr},
      {"dir-link/secret.txt", nullptr},
      {"sub/near-link/f.txt", nullptr},
      {"sub/up/sub/deeper/f.txt", nullptr},
      {"../outside/secret.txt", nullptr},
      {"sub/../../outside/secret.txt", nullptr},
      {secret, nullptr},
      {"sub/missing.txt", nullptr},
  };
  const std::string base = dir / "base";
  for (auto way : {posix::BeneathWay::best, posix::BeneathWay::walkOnly}) {
    for (const Case& c : cases) {
      const int fd = posix::openBeneathFd(base, c.rel, O_RDONLY, way);
      if (!c.want) {
        EXPECT_LT(fd, 0) << c.rel;
        if (fd >= 0) ::close(fd);
        continue;
      }
      ASSERT_GE(fd, 0) << c.rel << " " << -fd;
      char buf[32] = {};
      EXPECT_EQ(std::string(buf, size_t(::read(fd, buf, sizeof buf))), c.want) << c.rel;
      EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      ::close(fd);
    }
  }
  auto viaEnv = env.openBeneath(base, "file-link", O_RDONLY);
  ASSERT_FALSE(viaEnv);
  EXPECT_EQ(viaEnv.error().code, ELOOP);
  // It opens what is there and makes nothing: a file it made would have no
  // mode to take.
  for (auto way : {posix::BeneathWay::best, posix::BeneathWay::walkOnly}) {
    EXPECT_EQ(posix::openBeneathFd(base, "new.txt", O_WRONLY | O_CREAT, way), -EINVAL);
  }
  EXPECT_FALSE(std::filesystem::exists(base + "/new.txt"));
  auto ok = env.openBeneath(base, "sub/deeper/f.txt", O_RDONLY);
  ASSERT_TRUE(ok);
  auto info = (*ok)->info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, 6);
  // The base folder itself is taken as it is, link or not.
  fs::create_symlink(base, dir / "base-link");
  EXPECT_TRUE(env.openBeneath(dir / "base-link", "sub/deeper/f.txt", O_RDONLY));
}

TEST(PosixEnvClock, IsTheSystemClock) { EXPECT_EQ(&Env::posix().clock(), &systemClock()); }

TEST(PosixEnvClock, StoppableSleepEndsAtItsStop) {
  EXPECT_TRUE(Env::posix().sleepFor(std::chrono::milliseconds(1), std::stop_token()));
  // An hour that only the stop can cut short: a missed stop hangs the test.
  std::stop_source stop;
  std::jthread stopper([&] { stop.request_stop(); });
  EXPECT_FALSE(Env::posix().sleepFor(std::chrono::hours(1), stop.get_token()));
}

// The children of this process as /proc lists them, with their state
// letter ('Z' for one that ended and was never reaped).
std::map<pid_t, char> children() {
  std::map<pid_t, char> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const size_t close = stat.rfind(')');  // the name may hold spaces and ')'
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
    if (ppid == ::getpid()) out[static_cast<pid_t>(std::stol(name))] = state;
  }
  return out;
}

// Waits (looking at /proc, which tells no one) until the children are
// exactly `want` many and none of them is a zombie.
bool waitChildren(size_t want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto now = children();
    bool zombie = false;
    for (const auto& [pid, state] : now) zombie = zombie || state == 'Z';
    if (now.size() == want && !zombie) return true;
    if (std::chrono::steady_clock::now() > deadline) {
      for (const auto& [pid, state] : now) ADD_FAILURE() << "child " << pid << " in state " << state;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A program nobody waits for is reaped once it ends, whichever way it was
// started, and one that runs on holds up none of the others.
TEST_F(PosixEnv, StartedProgramsAreReapedWhenTheyEnd) {
  ASSERT_TRUE(waitChildren(0));
  struct Way {
    const char* name;
    std::function<Status(const std::vector<std::string>&)> start;
  };
  const std::vector<Way> ways = {
      {"start", [&](const std::vector<std::string>& argv) { return env.start(argv); }},
      {"startInNewSession", [&](const std::vector<std::string>& argv) { return env.startInNewSession(argv, dir.path()); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const std::string go = dir / (std::string(way.name) + ".go");
    ASSERT_TRUE(way.start({"/bin/sh", "-c", "while [ ! -e \"$1\" ]; do sleep 0.01; done", "sh", go}));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(way.start({"/bin/sh", "-c", i % 2 ? "exit 3" : "kill -9 $$"}));
    EXPECT_TRUE(waitChildren(1));  // the waiting one only, still running
    ASSERT_TRUE(writeFileInPlace(env, go, ""));
    EXPECT_TRUE(waitChildren(0));
  }
}

// startWithin tells how a quick program ended; one that stays runs on and
// is reaped once it ends.
TEST_F(PosixEnv, StartWithinGivesTheEndOrLeavesTheProgramToTheReaper) {
  ASSERT_TRUE(waitChildren(0));
  auto quick = env.startWithin({"/bin/sh", "-c", "exit 3"}, std::chrono::seconds(10));
  ASSERT_TRUE(quick);
  ASSERT_TRUE(quick->has_value());
  EXPECT_EQ((*quick)->code, 3);
  const std::string go = dir / "go";
  auto stays = env.startWithin({"/bin/sh", "-c", "while [ ! -e \"$1\" ]; do sleep 0.01; done", "sh", go},
                               std::chrono::milliseconds(50));
  ASSERT_TRUE(stays);
  EXPECT_FALSE(stays->has_value());
  ASSERT_TRUE(writeFileInPlace(env, go, ""));
  EXPECT_TRUE(waitChildren(0));
}

// The reaper's stop does not wait for a child that still runs; that child
// and any given later are left to whoever waits for them next.
TEST(ChildReaper, StopLeavesChildrenStillRunningAndLaterOnes) {
  int gate[2];
  ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
  const pid_t running = ::fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    ::close(gate[1]);
    char c;
    (void)!::read(gate[0], &c, 1);
    ::_exit(0);
  }
  ::close(gate[0]);
  posix::ChildReaper reaper;
  reaper.add(running);
  reaper.stop();
  const pid_t later = ::fork();
  ASSERT_GE(later, 0);
  if (later == 0) ::_exit(0);
  reaper.add(later);
  ::close(gate[1]);  // lets the first one end
  int st = 0;
  EXPECT_EQ(::waitpid(running, &st, 0), running);
  EXPECT_EQ(::waitpid(later, &st, 0), later);
}

}  // namespace
}  // namespace talmora
