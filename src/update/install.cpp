// Installing: from a package, the swap of the running executable, the
// restart, the clean-up at start and the check schedule.
#include "exe_rules.h"
#include "files.h"
#include "talmora/update/updater.h"
#include "talmora/updfmt/pack.h"
#include "talmora/updfmt/signature.h"
#include "talmora/updfmt/version.h"
#include "talmora/util/fs.h"

namespace talmora::update {
namespace {

// Removes the named file when the operation that made it ends.
struct RemoveOnExit {
  Env& env;
  std::string path;
  ~RemoveOnExit() {
    if (!path.empty()) removeFile(env, path);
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

std::string Updater::exePath() const { return opts_.exePath.empty() ? executablePath() : opts_.exePath; }

Result<updfmt::Manifest> Updater::updFromFile(updfmt::Reader& stream) {
  const std::string dir = updDir();
  RemoveOnExit incoming{env_, dir + "/" + std::string(kIncomingName)};
  bool readFailed = false;
  Result<int64_t> copied = copyToFile(env_, stream, incoming.path, opts_.packLimit, 0600, &readFailed);
  if (!copied) return updErr(readFailed ? error::file : error::disk, copied.error().text);

  auto in = env_.open(incoming.path, O_RDONLY);
  if (!in) return updErr(error::disk, in.error().text);
  FileReaderAt ra(**in);
  Result<updfmt::Pack> pack = updfmt::ReadPack(ra, *copied);
  if (!pack) return updErr(error::file, pack.error().text);
  const updfmt::Manifest& m = pack->manifest;
  if (Status v = updfmt::Verify(m, opts_.pubkey); !v) {
    log("update file rejected: " + v.error().text);
    return updErr(error::sig, v.error().text);
  }
  if (!updfmt::Newer(m.Version, opts_.version)) return updErr(error::old, m.Version);

  Result<std::unique_ptr<updfmt::Reader>> entry = pack->exe.open();
  if (!entry) return updErr(error::file, entry.error().text);
  const std::string staged = stagedName(m.Version);
  RemoveOnExit part{env_, staged + ".part"};
  Result<int64_t> n = copyToFile(env_, **entry, part.path, m.Size + 1, 0600, &readFailed);
  if (!n && !readFailed) return updErr(error::disk, n.error().text);
  if (!n) return updErr(error::bad, n.error().text);
  if (Status ok = updFileOK(part.path, m); !ok) return updErr(error::bad, ok.error().text);
  removeFile(env_, staged);
  if (Status r = env_.rename(part.path, staged); !r) return updErr(error::disk, r.error().text);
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
  if (s.Phase != kPhaseReady || !s.Latest || s.Staged.empty()) return updErr(error::notready);
  if (Status ok = updFileOK(s.Staged, *s.Latest); !ok) return updErr(error::bad, ok.error().text);
  std::string found = exePath();
  if (found.empty()) return updErr(error::disk, "executable path unknown");
  const std::string exe = resolveLinks(env_, found);
  const std::string dir = dirOf(exe);
  const std::string fresh = dir + "/" + std::string(kNewExeName) + std::string(exeSuffix());
  const std::string old = exe + ".old";

  // Never write through whatever a previous attempt or someone else left there.
  removeFile(env_, fresh);
  // The copy is made with rwxr-xr-x exactly, so it takes the name ready to run.
  if (Status c = copyFile(env_, s.Staged, fresh); !c) {
    removeFile(env_, fresh);
    return updErr(error::perm, dir);
  }
  if (Status ok = updFileOK(fresh, *s.Latest); !ok) {
    removeFile(env_, fresh);
    return updErr(error::bad, ok.error().text);
  }
  // The copy must be on disk before any name points at it.
  (void)syncDir(env_, dir);

  // Where the system lets a rename replace the running program's name, the
  // old program is kept as ".old" by a second link, so the executable's name
  // holds a complete program at every moment: the rename below replaces it
  // in one step. Elsewhere (Windows, or no hard links) it is moved aside
  // first, and moved back when the new one cannot take its place; between
  // those two renames the name is free, with both programs whole beside it.
  removeFile(env_, old);
  const bool linked = canReplaceRunningExe() && static_cast<bool>(env_.hardLink(exe, old));
  if (!linked && !env_.rename(exe, old)) {
    removeFile(env_, fresh);
    return updErr(error::perm, dir);
  }
  if (!env_.rename(fresh, exe)) {
    if (linked) {
      removeFile(env_, old);
    } else {
      (void)env_.rename(old, exe);
    }
    removeFile(env_, fresh);
    (void)syncDir(env_, dir);
    return updErr(error::perm, dir);
  }
  (void)syncDir(env_, dir);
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
  std::vector<std::string> argv{exe};
  for (std::string& a : updRestartArgs(port)) argv.push_back(std::move(a));
  return env_.startInNewSession(argv, dirOf(exe));
}

void Updater::updCleanup(std::stop_token stop) {
  std::string found = exePath();
  if (found.empty()) return;
  const std::string old = resolveLinks(env_, found) + ".old";
  for (int i = 0; i < 20 && fileExists(env_, old) && !removeFile(env_, old); ++i) {
    if (!env_.sleepFor(std::chrono::seconds(3), stop)) return;
  }
  const std::string dir = updDir();
  for (const std::string& name : listNames(env_, dir)) {
    if (name.rfind(kStagedPrefix, 0) != 0) continue;
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".part") == 0) continue;
    const std::string_view suffix = exeSuffix();
    if (name.size() < kStagedPrefix.size() + suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::string v = name.substr(kStagedPrefix.size(), name.size() - kStagedPrefix.size() - suffix.size());
    if (!updfmt::Newer(v, opts_.version)) removeFile(env_, dir + "/" + name);
  }
}

void Updater::updLoop(std::stop_token stop) {
  // Without a network the check fails every time; its raw reason means
  // nothing to the user, and saying so once is enough.
  bool told = false;
  auto check = [this, &stop, &told] {
    if (Result<UpdState> r = updCheck(); !r && !told && !stop.stop_requested() && !opts_.checkFailedLine.empty()) {
      log(opts_.checkFailedLine);
      told = true;
    }
  };
  if (!env_.sleepFor(std::chrono::seconds(15), stop)) return;
  check();
  for (;;) {
    if (!env_.sleepFor(std::chrono::hours(1), stop)) return;
    int64_t checked = updSnapshot().Checked;
    if (env_.clock().nowMs() - checked > int64_t(6) * 3600 * 1000) check();
  }
}

}  // namespace talmora::update
