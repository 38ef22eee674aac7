#include "talmora/testing/fault_env.h"

#include <algorithm>

#include "talmora/util/stop_wake.h"

namespace talmora {
namespace {

const char* opName(FaultEnv::Op op) {
  switch (op) {
    case FaultEnv::Op::open: return "open";
    case FaultEnv::Op::write: return "write";
    case FaultEnv::Op::sync: return "sync";
    case FaultEnv::Op::rename: return "rename";
    case FaultEnv::Op::mkdir: return "mkdir";
    case FaultEnv::Op::unlink: return "remove";
    case FaultEnv::Op::rmdir: return "remove";
    case FaultEnv::Op::stat: return "stat";
    case FaultEnv::Op::listDir: return "open";
    case FaultEnv::Op::freeBytes: return "statvfs";
    case FaultEnv::Op::setTimes: return "set times";
    case FaultEnv::Op::start: return "start";
    case FaultEnv::Op::run: return "run";
    case FaultEnv::Op::hardLink: return "link";
    case FaultEnv::Op::startSession: return "start";
  }
  return "call";
}

Error faultError(FaultEnv::Op op, const std::string& path, int err) {
  return Error::fromErrno(std::string(opName(op)) + " " + path, err);
}

}  // namespace

// A real file whose writes and syncs pass through the rules first.
class FaultFile final : public File {
 public:
  FaultFile(FaultEnv& env, std::unique_ptr<File> base, std::string path)
      : env_(env), base_(std::move(base)), path_(std::move(path)) {}

  Status writeAll(std::string_view data, size_t* written) override {
    if (written) *written = 0;
    size_t allowed = 0;
    if (int err = env_.checkWrite(path_, data.size(), allowed)) return faultError(FaultEnv::Op::write, path_, err);
    size_t done = 0;
    Status st = base_->writeAll(data.substr(0, allowed), &done);
    if (written) *written = done;
    if (!st) return st;
    if (allowed < data.size()) return faultError(FaultEnv::Op::write, path_, ENOSPC);
    return {};
  }
  Result<size_t> read(char* buf, size_t n) override { return base_->read(buf, n); }
  Status seek(int64_t offset) override { return base_->seek(offset); }
  Status sync() override {
    if (int err = env_.check(FaultEnv::Op::sync, path_)) return faultError(FaultEnv::Op::sync, path_, err);
    return base_->sync();
  }
  Status dataSync() override {
    if (int err = env_.check(FaultEnv::Op::sync, path_)) return faultError(FaultEnv::Op::sync, path_, err);
    return base_->dataSync();
  }
  Status setTimes(int64_t atimeMs, int64_t mtimeMs) override {
    if (int err = env_.check(FaultEnv::Op::setTimes, path_)) return faultError(FaultEnv::Op::setTimes, path_, err);
    return base_->setTimes(atimeMs, mtimeMs);
  }
  Status setMode(unsigned mode) override { return base_->setMode(mode); }
  Result<FileInfo> info() override { return base_->info(); }
  Status close() override { return base_->close(); }
  int fd() const override { return base_->fd(); }

 private:
  FaultEnv& env_;
  std::unique_ptr<File> base_;
  std::string path_;
};

FaultEnv::FaultEnv(Env& base, int64_t startMs) : base_(base), clock_(startMs) {}

void FaultEnv::add(Rule r) {
  std::lock_guard lk(mu_);
  rules_.push_back({std::move(r), 0});
}

void FaultEnv::diskFullAfter(int64_t bytes) {
  std::lock_guard lk(mu_);
  diskLeft_ = std::max<int64_t>(bytes, 0);
}

void FaultEnv::clearRules() {
  std::lock_guard lk(mu_);
  rules_.clear();
  diskLeft_ = -1;
}

void FaultEnv::startProgramsForReal(bool yes) {
  std::lock_guard lk(mu_);
  realPrograms_ = yes;
}

void FaultEnv::setOutput(std::string out) {
  std::lock_guard lk(mu_);
  output_ = std::move(out);
}

void FaultEnv::setExitStatus(ExitStatus es) {
  std::lock_guard lk(mu_);
  exitStatus_ = es;
}

std::vector<std::vector<std::string>> FaultEnv::programs() const {
  std::lock_guard lk(mu_);
  return programs_;
}

std::vector<FaultEnv::Call> FaultEnv::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

std::vector<std::string> FaultEnv::paths(Op op) const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const Call& c : calls_)
    if (c.op == op) out.push_back(c.path);
  return out;
}

int FaultEnv::decideLocked(Op op, const std::string& path, const std::string& other) {
  int err = 0;
  for (ActiveRule& a : rules_) {
    const Rule& r = a.rule;
    if (r.op != op) continue;
    if (!r.pathHas.empty() && path.find(r.pathHas) == std::string::npos &&
        other.find(r.pathHas) == std::string::npos)
      continue;
    ++a.seen;
    const bool due = a.seen >= r.nth && (r.times == kForever || a.seen < r.nth + r.times);
    if (due && err == 0) err = r.err;
  }
  return err;
}

int FaultEnv::check(Op op, const std::string& path, const std::string& other) {
  std::lock_guard lk(mu_);
  const int err = decideLocked(op, path, other);
  calls_.push_back({op, other.empty() ? path : path + " -> " + other, err != 0});
  return err;
}

int FaultEnv::checkWrite(const std::string& path, size_t n, size_t& allowed) {
  std::lock_guard lk(mu_);
  const int err = decideLocked(Op::write, path, {});
  allowed = err != 0 ? 0 : n;
  if (err == 0 && diskLeft_ >= 0) {
    allowed = std::min<size_t>(n, static_cast<size_t>(diskLeft_));
    diskLeft_ -= static_cast<int64_t>(allowed);
  }
  calls_.push_back({Op::write, path, err != 0 || allowed < n});
  return err;
}

void FaultEnv::beforeOpen(std::function<void(const std::string&)> hook) {
  std::lock_guard lk(mu_);
  beforeOpen_ = std::move(hook);
}

void FaultEnv::runBeforeOpen(const std::string& path) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lk(mu_);
    hook = beforeOpen_;
  }
  if (hook) hook(path);
}

Result<std::unique_ptr<File>> FaultEnv::open(const std::string& path, int flags, unsigned mode) {
  if (int err = check(Op::open, path)) return faultError(Op::open, path, err);
  runBeforeOpen(path);
  auto f = base_.open(path, flags, mode);
  if (!f) return f.error();
  return std::unique_ptr<File>(new FaultFile(*this, std::move(*f), path));
}

Result<std::unique_ptr<File>> FaultEnv::openBeneath(const std::string& base, const std::string& rel, int flags) {
  const std::string path = base + "/" + rel;
  if (int err = check(Op::open, path)) return faultError(Op::open, path, err);
  runBeforeOpen(path);
  auto f = base_.openBeneath(base, rel, flags);
  if (!f) return f.error();
  return std::unique_ptr<File>(new FaultFile(*this, std::move(*f), path));
}

Status FaultEnv::rename(const std::string& from, const std::string& to) {
  if (int err = check(Op::rename, from, to)) return faultError(Op::rename, from, err);
  return base_.rename(from, to);
}

Status FaultEnv::mkdir(const std::string& path, unsigned mode) {
  if (int err = check(Op::mkdir, path)) return faultError(Op::mkdir, path, err);
  return base_.mkdir(path, mode);
}

Status FaultEnv::unlink(const std::string& path) {
  if (int err = check(Op::unlink, path)) return faultError(Op::unlink, path, err);
  return base_.unlink(path);
}

Status FaultEnv::rmdir(const std::string& path) {
  if (int err = check(Op::rmdir, path)) return faultError(Op::rmdir, path, err);
  return base_.rmdir(path);
}

Result<FileInfo> FaultEnv::stat(const std::string& path) {
  if (int err = check(Op::stat, path)) return faultError(Op::stat, path, err);
  return base_.stat(path);
}

Result<FileInfo> FaultEnv::lstat(const std::string& path) {
  if (int err = check(Op::stat, path)) return faultError(Op::stat, path, err);
  return base_.lstat(path);
}

Result<int64_t> FaultEnv::freeBytes(const std::string& path) {
  if (int err = check(Op::freeBytes, path)) return faultError(Op::freeBytes, path, err);
  {
    // A full disk shows in the free space too.
    std::lock_guard lk(mu_);
    if (diskLeft_ >= 0) return diskLeft_;
  }
  return base_.freeBytes(path);
}

Result<std::vector<DirEntry>> FaultEnv::listDir(const std::string& path) {
  if (int err = check(Op::listDir, path)) return faultError(Op::listDir, path, err);
  return base_.listDir(path);
}

Status FaultEnv::setTimes(const std::string& path, int64_t atimeMs, int64_t mtimeMs, bool followLink) {
  if (int err = check(Op::setTimes, path)) return faultError(Op::setTimes, path, err);
  return base_.setTimes(path, atimeMs, mtimeMs, followLink);
}

Result<bool> FaultEnv::admit(Op op, const std::vector<std::string>& argv) {
  const std::string name = argv.empty() ? std::string() : argv[0];
  std::string line;
  for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
  std::lock_guard lk(mu_);
  // A rule matches on the program's name; the log keeps the whole line.
  const int err = decideLocked(op, name, {});
  calls_.push_back({op, line, err != 0});
  if (err) return faultError(op, name, err);
  programs_.push_back(argv);
  return realPrograms_;
}

Result<ExitStatus> FaultEnv::program(Op op, const std::vector<std::string>& argv) {
  auto real = admit(op, argv);
  if (!real) return real.error();
  if (!*real) {
    std::lock_guard lk(mu_);
    return exitStatus_;
  }
  if (op == Op::start) {
    if (Status st = base_.start(argv); !st) return st.error();
    return ExitStatus{};
  }
  return base_.run(argv);
}

Status FaultEnv::start(const std::vector<std::string>& argv) {
  auto r = program(Op::start, argv);
  if (!r) return r.error();
  return {};
}

Result<ExitStatus> FaultEnv::run(const std::vector<std::string>& argv) { return program(Op::run, argv); }

Result<std::optional<ExitStatus>> FaultEnv::startWithin(const std::vector<std::string>& argv,
                                                         std::chrono::milliseconds within) {
  auto real = admit(Op::start, argv);
  if (!real) return real.error();
  if (*real) return base_.startWithin(argv, within);
  std::lock_guard lk(mu_);
  return std::optional<ExitStatus>{exitStatus_};
}

Result<ProgramOutput> FaultEnv::runOutput(const std::vector<std::string>& argv, size_t maxBytes) {
  auto real = admit(Op::run, argv);
  if (!real) return real.error();
  if (*real) return base_.runOutput(argv, maxBytes);
  std::lock_guard lk(mu_);
  return ProgramOutput{exitStatus_, output_.substr(0, maxBytes)};
}

Status FaultEnv::hardLink(const std::string& from, const std::string& to) {
  if (int err = check(Op::hardLink, from, to)) return faultError(Op::hardLink, from, err);
  return base_.hardLink(from, to);
}

Result<std::string> FaultEnv::realPath(const std::string& path) {
  if (int err = check(Op::stat, path)) return faultError(Op::stat, path, err);
  return base_.realPath(path);
}

Status FaultEnv::startInNewSession(const std::vector<std::string>& argv, const std::string& workDir) {
  auto real = admit(Op::startSession, argv);
  if (!real) return real.error();
  {
    std::lock_guard lk(mu_);
    sessionDirs_.push_back(workDir);
  }
  if (*real) return base_.startInNewSession(argv, workDir);
  return {};
}

std::vector<std::string> FaultEnv::sessionDirs() const {
  std::lock_guard lk(mu_);
  return sessionDirs_;
}

void FaultEnv::holdWaits(bool yes) {
  {
    std::lock_guard lk(mu_);
    holdWaits_ = yes;
  }
  waitCv_.notify_all();
}

void FaultEnv::stopWaitsAfter(int n) {
  std::lock_guard lk(mu_);
  waitsLeft_ = std::max(n, 0);
}

std::vector<std::chrono::milliseconds> FaultEnv::waits() const {
  std::lock_guard lk(mu_);
  return waits_;
}

void FaultEnv::clearWaits() {
  std::lock_guard lk(mu_);
  waits_.clear();
}

bool FaultEnv::sleepFor(std::chrono::milliseconds d, std::stop_token stop) {
  StopWake wake(stop, mu_, waitCv_);
  std::unique_lock lk(mu_);
  if (waitsLeft_ == 0) return false;
  if (waitsLeft_ > 0) --waitsLeft_;
  waits_.push_back(d);
  if (holdWaits_) {
    waitCv_.wait(lk, [&] { return !holdWaits_ || stop.stop_requested(); });
    if (stop.stop_requested()) return false;
  }
  lk.unlock();
  if (stop.stop_requested()) return false;
  clock_.advance(d);
  return true;
}

}  // namespace talmora
