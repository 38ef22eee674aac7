#include <dirent.h>
#include <linux/openat2.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "child_reaper.h"
#include "open_beneath.h"
#include "talmora/util/env.h"
#include "talmora/util/fs.h"
#include "talmora/util/stop_wake.h"

extern char** environ;

namespace talmora {
namespace {

// Floors, so that times before 1970 still give a nanosecond part in range.
timespec toTimespec(int64_t ms) {
  int64_t sec = ms / 1000;
  int64_t rem = ms % 1000;
  if (rem < 0) {
    --sec;
    rem += 1000;
  }
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(sec);
  ts.tv_nsec = static_cast<long>(rem * 1'000'000);
  return ts;
}

int64_t toMs(const statx_timestamp& t) { return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000; }

FileType typeOf(unsigned mode) {
  if (S_ISREG(mode)) return FileType::regular;
  if (S_ISDIR(mode)) return FileType::directory;
  if (S_ISLNK(mode)) return FileType::symlink;
  return FileType::other;
}

// statx rather than stat: it is the call that knows the birth time.
Result<FileInfo> statxInfo(int dirfd, const char* path, int flags, const std::string& what) {
  struct statx sx {};
  if (::statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return Error::fromErrno(what, errno);
  FileInfo fi;
  fi.type = typeOf(sx.stx_mode);
  fi.size = static_cast<int64_t>(sx.stx_size);
  fi.mode = sx.stx_mode & 07777;
  fi.mtimeMs = toMs(sx.stx_mtime);
  if (sx.stx_mask & STATX_BTIME) fi.birthMs = toMs(sx.stx_btime);
  fi.changeMs = toMs(sx.stx_ctime);
  fi.uid = sx.stx_uid;
  return fi;
}

class PosixFile final : public File {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status writeAll(std::string_view data, size_t* written) override {
    size_t done = 0;
    Status st;
    while (done < data.size()) {
      ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that makes no progress would loop for ever.
        st = Error::fromErrno("write " + path_, n < 0 ? errno : EIO);
        break;
      }
      done += static_cast<size_t>(n);
    }
    if (written) *written = done;
    return st;
  }

  Result<size_t> read(char* buf, size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return Error::fromErrno("read " + path_, errno);
    }
  }

  Status seek(int64_t offset) override {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return Error::fromErrno("seek " + path_, errno);
    return {};
  }

  Status sync() override {
    if (::fsync(fd_) != 0) return Error::fromErrno("sync " + path_, errno);
    return {};
  }

  Status dataSync() override {
    if (::fdatasync(fd_) != 0) return Error::fromErrno("sync " + path_, errno);
    return {};
  }

  Status setTimes(int64_t atimeMs, int64_t mtimeMs) override {
    timespec ts[2] = {toTimespec(atimeMs), toTimespec(mtimeMs)};
    if (::futimens(fd_, ts) != 0) return Error::fromErrno("set times " + path_, errno);
    return {};
  }

  Status setMode(unsigned mode) override {
    if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return Error::fromErrno("chmod " + path_, errno);
    return {};
  }

  Result<FileInfo> info() override { return statxInfo(fd_, "", AT_EMPTY_PATH, "stat " + path_); }

  Status close() override {
    int fd = fd_;
    fd_ = -1;
    // close(2) must not be retried on EINTR: the descriptor is gone already.
    if (::close(fd) != 0) return Error::fromErrno("close " + path_, errno);
    return {};
  }

  int fd() const override { return fd_; }

 private:
  int fd_;
  std::string path_;
};

// argv as posix_spawn takes it: pointers into the strings, then a null.
std::vector<char*> cArgs(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// Starts argv with /dev/null for its standard streams, an empty signal mask
// (threads that send on sockets block SIGPIPE, and a child would inherit
// that) and SIGPIPE at its default (the program ignores it). A given
// outFd becomes its standard output instead. Returns the spawn error, 0 on
// success.
int spawn(const std::vector<std::string>& argv, pid_t& pid, int outFd = -1) {
  if (argv.empty()) return EINVAL;
  std::vector<char*> args = cArgs(argv);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, def;
  sigemptyset(&none);
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc;
}

// Starts argv[0] as the leader of a new session in workDir. Nothing of this
// process is passed on: not even a descriptor someone opened without
// close-on-exec (a listening socket must close with this process so that
// the new one can take over its port), nor a blocked or ignored signal.
int spawnSession(const std::vector<std::string>& argv, const std::string& workDir, pid_t& pid) {
  if (argv.empty()) return EINVAL;
  std::vector<char*> args = cArgs(argv);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawn_file_actions_addchdir_np(&fa, workDir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int rc = posix_spawn(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc;
}

ExitStatus exitStatusOf(int st) {
  ExitStatus es;
  if (WIFEXITED(st)) es.code = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) es.signal = WTERMSIG(st);
  return es;
}

Result<ExitStatus> waitFor(pid_t pid, const std::string& name) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return Error::fromErrno("wait " + name, errno);
  }
  return exitStatusOf(st);
}

class PosixEnv final : public Env {
 public:
  Result<std::unique_ptr<File>> open(const std::string& path, int flags, unsigned mode) override {
    int fd;
    do {
      fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Error::fromErrno("open " + path, errno);
    return std::unique_ptr<File>(new PosixFile(fd, path));
  }

  Result<std::unique_ptr<File>> openBeneath(const std::string& base, const std::string& rel, int flags) override {
    const std::string path = base + "/" + rel;
    const int fd = posix::openBeneathFd(base, rel, flags);
    if (fd < 0) return Error::fromErrno("open " + path, -fd);
    return std::unique_ptr<File>(new PosixFile(fd, path));
  }

  Status rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return Error::fromErrno("rename " + from, errno);
    return {};
  }

  Status mkdir(const std::string& path, unsigned mode) override {
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return Error::fromErrno("mkdir " + path, errno);
    return {};
  }

  Status unlink(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return Error::fromErrno("remove " + path, errno);
    return {};
  }

  Status rmdir(const std::string& path) override {
    if (::rmdir(path.c_str()) != 0) return Error::fromErrno("remove " + path, errno);
    return {};
  }

  Result<FileInfo> stat(const std::string& path) override {
    return statxInfo(AT_FDCWD, path.c_str(), 0, "stat " + path);
  }

  Result<FileInfo> lstat(const std::string& path) override {
    return statxInfo(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, "stat " + path);
  }

  Result<int64_t> freeBytes(const std::string& path) override {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return Error::fromErrno("statvfs " + path, errno);
    const uint64_t max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    if (unit != 0 && st.f_bavail > max / unit) return static_cast<int64_t>(max);
    return static_cast<int64_t>(st.f_bavail * unit);
  }

  Result<std::vector<DirEntry>> listDir(const std::string& path) override {
    DIR* d = ::opendir(path.c_str());
    if (!d) return Error::fromErrno("open " + path, errno);
    std::vector<DirEntry> out;
    for (;;) {
      errno = 0;
      dirent* e = ::readdir(d);
      if (!e) break;
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      DirEntry de{std::string(name), FileType::other};
      switch (e->d_type) {
        case DT_REG: de.type = FileType::regular; break;
        case DT_DIR: de.type = FileType::directory; break;
        case DT_LNK: de.type = FileType::symlink; break;
        case DT_UNKNOWN:
          // Some file systems do not fill d_type in.
          if (auto fi = lstat(path + "/" + de.name)) de.type = fi->type;
          break;
        default: break;
      }
      out.push_back(std::move(de));
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) return Error::fromErrno("read " + path, err);
    return out;
  }

  Status setTimes(const std::string& path, int64_t atimeMs, int64_t mtimeMs, bool followLink) override {
    timespec ts[2] = {toTimespec(atimeMs), toTimespec(mtimeMs)};
    if (::utimensat(AT_FDCWD, path.c_str(), ts, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
      return Error::fromErrno("set times " + path, errno);
    return {};
  }

  Status hardLink(const std::string& from, const std::string& to) override {
    if (::link(from.c_str(), to.c_str()) != 0) return Error::fromErrno("link " + from, errno);
    return {};
  }

  Result<std::string> realPath(const std::string& path) override {
    char* p = ::realpath(path.c_str(), nullptr);
    if (!p) return Error::fromErrno("resolve " + path, errno);
    std::string out(p);
    std::free(p);
    return out;
  }

  Status start(const std::vector<std::string>& argv) override {
    pid_t pid = 0;
    if (int rc = spawn(argv, pid); rc != 0) return Error::fromErrno(argv.empty() ? "" : argv[0], rc);
    // Some programs (xdg-open) stay until what they opened ends; reap it
    // then without anyone waiting here.
    reaper_.add(pid);
    return {};
  }

  Result<std::optional<ExitStatus>> startWithin(const std::vector<std::string>& argv,
                                                std::chrono::milliseconds within) override {
    pid_t pid = 0;
    if (int rc = spawn(argv, pid); rc != 0) return Error::fromErrno(argv.empty() ? "" : argv[0], rc);
    // The reaper outlives this call when the program stays; the verdict it
    // hands over is shared with it.
    struct Verdict {
      std::mutex mu;
      std::condition_variable cv;
      std::optional<Result<ExitStatus>> ended;
    };
    auto v = std::make_shared<Verdict>();
    reaper_.add(pid, [v, name = argv[0]](int st) {
      Result<ExitStatus> es = st < 0 ? Result<ExitStatus>(Error::fromErrno("wait " + name, ECHILD)) : exitStatusOf(st);
      std::lock_guard lk(v->mu);
      v->ended = std::move(es);
      v->cv.notify_all();
    });
    std::unique_lock lk(v->mu);
    if (!v->cv.wait_for(lk, within, [&] { return v->ended.has_value(); })) return std::optional<ExitStatus>{};
    if (!*v->ended) return v->ended->error();
    return std::optional<ExitStatus>{**v->ended};
  }

  Result<ExitStatus> run(const std::vector<std::string>& argv) override {
    pid_t pid = 0;
    if (int rc = spawn(argv, pid); rc != 0) return Error::fromErrno(argv.empty() ? "" : argv[0], rc);
    return waitFor(pid, argv[0]);
  }

  Result<ProgramOutput> runOutput(const std::vector<std::string>& argv, size_t maxBytes) override {
    int fds[2];
    // Both ends close on exec: only the dup2'd copy reaches the program,
    // and programs other threads start meanwhile hold no write end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error::fromErrno("pipe", errno);
    pid_t pid = 0;
    const int rc = spawn(argv, pid, fds[1]);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      return Error::fromErrno(argv.empty() ? "" : argv[0], rc);
    }
    ProgramOutput po;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const size_t room = maxBytes - std::min(maxBytes, po.out.size());
      po.out.append(buf, std::min(room, static_cast<size_t>(n)));
    }
    ::close(fds[0]);
    auto es = waitFor(pid, argv[0]);
    if (!es) return es.error();
    po.status = *es;
    return po;
  }

  Status startInNewSession(const std::vector<std::string>& argv, const std::string& workDir) override {
    pid_t pid = 0;
    if (int rc = spawnSession(argv, workDir, pid); rc != 0)
      return Error::fromErrno("start " + (argv.empty() ? std::string() : argv[0]), rc);
    // It stays our child in its own session: should it end before we do,
    // it is reaped like any other.
    reaper_.add(pid);
    return {};
  }

  Clock& clock() override { return systemClock(); }

  void sleepFor(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }

  bool sleepFor(std::chrono::milliseconds d, std::stop_token stop) override {
    return sleepUnlessStopped(d, stop);
  }

  void stopReaping() override { reaper_.stop(); }

 private:
  posix::ChildReaper reaper_;
};

}  // namespace

namespace posix {
namespace {

int retryOpenat(int dirfd, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dirfd, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? -errno : fd;
}

// Each folder on the way is opened on its own with O_NOFOLLOW, so a link
// swapped in anywhere fails that step instead of being looked through.
int walkBeneath(int baseFd, const std::string& rel, int flags) {
  if (!rel.empty() && rel.front() == '/') return -EXDEV;
  std::vector<std::string> parts;
  for (size_t at = 0; at <= rel.size();) {
    size_t slash = std::min(rel.find('/', at), rel.size());
    std::string part = rel.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return -EXDEV;
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return -ENOENT;
  int dir = baseFd;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // O_PATH with O_NOFOLLOW would hand out the link itself; O_DIRECTORY
    // turns that into ENOTDIR.
    const int next = retryOpenat(dir, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir != baseFd) ::close(dir);
    if (next < 0) return next;
    dir = next;
  }
  const int fd = retryOpenat(dir, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (dir != baseFd) ::close(dir);
  return fd;
}

}  // namespace

int openBeneathFd(const std::string& base, const std::string& rel, int flags, BeneathWay way) {
  // Without a mode a created file would get whatever the stack held (openat2
  // takes the mode from its struct, where it is 0).
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) return -EINVAL;
  const int baseFd = retryOpenat(AT_FDCWD, base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (baseFd < 0) return baseFd;
  int fd = -ENOSYS;
  if (way == BeneathWay::best) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    do {
      fd = static_cast<int>(::syscall(SYS_openat2, baseFd, rel.c_str(), &how, sizeof how));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fd = -errno;
  }
  // Older kernels lack openat2; some sandboxes refuse unknown calls with EPERM.
  if (fd == -ENOSYS || fd == -EPERM) fd = walkBeneath(baseFd, rel, flags);
  ::close(baseFd);
  return fd;
}

}  // namespace posix

Env& Env::posix() {
  // Never destroyed: static destructors may still use it; its reaper ends
  // with stopReaping().
  static Env* env = new PosixEnv;
  return *env;
}

std::string executablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

}  // namespace talmora
