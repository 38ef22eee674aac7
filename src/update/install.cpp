// Installing: from a package, the swap of the running executable, the
// restart, the clean-up at start and the check schedule.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "files.h"
#include "talmora/update/updater.h"
#include "talmora/updfmt/pack.h"
#include "talmora/updfmt/signature.h"
#include "talmora/updfmt/version.h"
#include "talmora/util/fs.h"

extern char** environ;

namespace talmora::update {
namespace {

// Removes the named file when the operation that made it ends.
struct RemoveOnExit {
  std::string path;
  ~RemoveOnExit() {
    if (!path.empty()) removeFile(path);
  }
};

bool hasOption(std::string_view arg, std::string_view name, bool* valueInline) {
  std::string_view a = arg;
  if (a.rfind("--", 0) == 0) {
    a.remove_prefix(2);
  } else if (a.rfind("-", 0) == 0) {
    a.remove_prefix(1);
  } else {
    return false;
  }
  if (a == name) {
    *valueInline = false;
    return true;
  }
  if (a.size() > name.size() && a.substr(0, name.size()) == name && a[name.size()] == '=') {
    *valueInline = true;
    return true;
  }
  return false;
}

}  // namespace

std::string Updater::exePath() const {
  if (!opts_.exePath.empty()) return opts_.exePath;
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

Result<updfmt::Manifest> Updater::updFromFile(updfmt::Reader& stream) {
  const std::string dir = updDir();
  RemoveOnExit incoming{dir + "/" + std::string(kIncomingName)};
  bool readFailed = false;
  Result<int64_t> copied = copyToFile(stream, incoming.path, opts_.packLimit, 0600, &readFailed);
  if (!copied) return updErr(readFailed ? kUpdFile : kUpdDisk, copied.error().text);

  Fd in{::open(incoming.path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return updErr(kUpdDisk, Error::fromErrno("open " + incoming.path, errno).text);
  updfmt::FdReaderAt ra(in.fd);
  Result<updfmt::Pack> pack = updfmt::ReadPack(ra, *copied);
  if (!pack) return updErr(kUpdFile, pack.error().text);
  const updfmt::Manifest& m = pack->manifest;
  if (Status v = updfmt::Verify(m, opts_.pubkey); !v) {
    log("update file rejected: " + v.error().text);
    return updErr(kUpdSig, v.error().text);
  }
  if (!updfmt::Newer(m.Version, opts_.version)) return updErr(kUpdOld, m.Version);

  Result<std::unique_ptr<updfmt::Reader>> entry = pack->exe.open();
  if (!entry) return updErr(kUpdFile, entry.error().text);
  const std::string staged = stagedName(m.Version);
  RemoveOnExit part{staged + ".part"};
  Result<int64_t> n = copyToFile(**entry, part.path, m.Size + 1, 0600, &readFailed);
  if (!n && !readFailed) return updErr(kUpdDisk, n.error().text);
  if (!n) return updErr(kUpdBad, n.error().text);
  if (Status ok = updFileOK(part.path, m); !ok) return updErr(kUpdBad, ok.error().text);
  removeFile(staged);
  if (::rename(part.path.c_str(), staged.c_str()) != 0) {
    return updErr(kUpdDisk, Error::fromErrno("rename " + part.path, errno).text);
  }
  part.path.clear();

  std::lock_guard lk(mu_);
  loadLocked();
  st_.Latest = m;
  st_.Phase = kPhaseReady;
  st_.Staged = staged;
  st_.Done = st_.Total = m.Size;
  st_.Err.clear();
  saveLocked();
  return m;
}

Result<std::string> Updater::updSwap() {
  UpdState s = updSnapshot();
  if (s.Phase != kPhaseReady || !s.Latest || s.Staged.empty()) return updErr(kUpdNotReady);
  if (Status ok = updFileOK(s.Staged, *s.Latest); !ok) return updErr(kUpdBad, ok.error().text);
  std::string found = exePath();
  if (found.empty()) return updErr(kUpdDisk, "executable path unknown");
  const std::string exe = resolveLinks(found);
  const std::string dir = dirOf(exe);
  const std::string fresh = dir + "/" + std::string(kNewExeName);
  const std::string old = exe + ".old";

  // Never write through whatever a previous attempt or someone else left there.
  removeFile(fresh);
  if (Status c = copyFile(s.Staged, fresh); !c) {
    removeFile(fresh);
    return updErr(kUpdPerm, dir);
  }
  if (Status ok = updFileOK(fresh, *s.Latest); !ok) {
    removeFile(fresh);
    return updErr(kUpdBad, ok.error().text);
  }
  // The copy must be on disk before any name points at it.
  (void)syncDir(dir);

  // The old program is kept as ".old" by a second link, so the executable's
  // name holds a complete program at every moment: the rename below replaces
  // it in one step. Without hard links (some file systems) it is moved aside
  // first, and moved back when the new one cannot take its place.
  removeFile(old);
  bool linked = opts_.swapOps.link(exe, old) == 0;
  if (!linked && opts_.swapOps.rename(exe, old) != 0) {
    removeFile(fresh);
    return updErr(kUpdPerm, dir);
  }
  if (opts_.swapOps.rename(fresh, exe) != 0) {
    if (linked) {
      removeFile(old);
    } else {
      opts_.swapOps.rename(old, exe);
    }
    removeFile(fresh);
    (void)syncDir(dir);
    return updErr(kUpdPerm, dir);
  }
  ::chmod(exe.c_str(), 0755);
  (void)syncDir(dir);
  log("update: " + opts_.version + " → " + s.Latest->Version + " installed at " + exe);
  return exe;
}

std::vector<std::string> Updater::updRestartArgs(int port) const {
  std::vector<std::string> out{"-port", std::to_string(port), "-updated"};
  const auto& a = opts_.args;
  for (size_t i = 0; i < a.size(); ++i) {
    bool inlineValue = false;
    if (hasOption(a[i], "port", &inlineValue)) {
      if (!inlineValue) ++i;  // its value is the next argument
      continue;
    }
    if (hasOption(a[i], "updated", &inlineValue)) continue;
    out.push_back(a[i]);
  }
  return out;
}

Status Updater::updRestart(const std::string& exe, int port) const {
  std::vector<std::string> args = updRestartArgs(port);
  std::vector<char*> argv;
  std::string arg0 = exe;
  argv.push_back(arg0.data());
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  // No terminal and no inherited descriptors: the listening socket must
  // close with this process so the new one can take over the port.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawn_file_actions_addchdir_np(&fa, dirOf(exe).c_str());
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error::fromErrno("start " + exe, rc);
  return {};
}

void Updater::updCleanup() {
  std::string found = exePath();
  if (found.empty()) return;
  const std::string old = resolveLinks(found) + ".old";
  for (int i = 0; i < 20 && fileExists(old) && !removeFile(old); ++i) {
    sleeper().sleepFor(std::chrono::seconds(3), nullptr);
  }
  const std::string dir = updDir();
  for (const std::string& name : listDir(dir)) {
    if (name.rfind(kStagedPrefix, 0) != 0) continue;
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".part") == 0) continue;
    std::string v = name.substr(kStagedPrefix.size());
    if (!updfmt::Newer(v, opts_.version)) removeFile(dir + "/" + name);
  }
}

void Updater::updLoop(const CancelSignal& stop) {
  // Without a network the check fails every time; its raw reason means
  // nothing to the user, and saying so once is enough.
  bool told = false;
  auto check = [this, &told] {
    if (Result<UpdState> r = updCheck(); !r && !told && !opts_.checkFailedLine.empty()) {
      log(opts_.checkFailedLine);
      told = true;
    }
  };
  if (!sleeper().sleepFor(std::chrono::seconds(15), &stop)) return;
  check();
  for (;;) {
    if (!sleeper().sleepFor(std::chrono::hours(1), &stop)) return;
    int64_t checked = updSnapshot().Checked;
    if (clock().nowMs() - checked > int64_t(6) * 3600 * 1000) check();
  }
}

}  // namespace talmora::update
