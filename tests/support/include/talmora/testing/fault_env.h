#pragma once
// FaultEnv: the Env tests use. It passes file calls to a real Env (the real
// file system by default), fails the calls its rules name, records programs
// instead of starting them, and keeps a ManualClock that both sleepFor move.
// Thread-safe: rules may be added while other threads use it.
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "talmora/util/clock.h"
#include "talmora/util/env.h"

namespace talmora {

class FaultEnv final : public Env {
 public:
  // What a rule can fail. `sync` is fsync and fdatasync alike; `write` is
  // File::writeAll; `setTimes` is both the path and the File form; `stat`
  // covers lstat and realPath; `startSession` is startInNewSession.
  enum class Op {
    open, write, sync, rename, mkdir, unlink, rmdir, stat, listDir, freeBytes, setTimes, start, run,
    hardLink, startSession
  };
  static constexpr int kForever = -1;

  struct Rule {
    Op op;
    int err = EIO;        // the errno the failing calls report
    int nth = 1;          // the nth matching call from now fails first (1: the next)
    int times = 1;        // how many matching calls fail from there; kForever: all
    std::string pathHas;  // only calls whose path holds this text (either path of
                          // a rename; argv[0] of a program); empty: every call
  };

  // One call as it reached this Env, failed or not.
  struct Call {
    Op op;
    std::string path;  // for a rename "from -> to"; for a program its argv joined by ' '
    bool failed = false;
  };

  explicit FaultEnv(Env& base = Env::posix(), int64_t startMs = 1'700'000'000'000);

  void add(Rule r);
  // Writes fail with ENOSPC once `bytes` more bytes were written through this
  // Env; the write that crosses the line writes what still fits first.
  // freeBytes reports what is left.
  void diskFullAfter(int64_t bytes);
  // Drops every rule and the disk limit.
  void clearRules();

  // Programs are recorded, not started, unless told otherwise; run and
  // startWithin then report `exitStatus` (success unless set) and runOutput
  // `output` too.
  // A rule on `run` covers runOutput as well.
  void startProgramsForReal(bool yes);
  void setExitStatus(ExitStatus es);
  void setOutput(std::string out);
  std::vector<std::vector<std::string>> programs() const;  // argv of each start and run, in order

  // Runs just before each open (either form) reaches the real Env, with the
  // path it opens: a test changes the disk there, in the middle of a
  // request. Set it before the calls it is meant for.
  void beforeOpen(std::function<void(const std::string& path)> hook);

  std::vector<Call> calls() const;
  // The paths of the calls of one kind, in order.
  std::vector<std::string> paths(Op op) const;

  ManualClock& manualClock() { return clock_; }
  void advance(std::chrono::milliseconds d) { clock_.advance(d); }

  // The working folder of each startInNewSession, in order.
  std::vector<std::string> sessionDirs() const;

  // The stoppable sleepFor moves the clock by the time asked and returns at
  // once (false when its token is already stopped). Held waits block instead
  // until their stop is requested or the hold ends, for tests that stop a
  // task in the middle of a pause; after stopWaitsAfter(n), every wait past
  // the nth from now answers "stopped" at once, which ends a loop that would
  // otherwise wait for ever. waits() lists the time of each stoppable wait,
  // in order.
  void holdWaits(bool yes);
  void stopWaitsAfter(int n);
  std::vector<std::chrono::milliseconds> waits() const;
  void clearWaits();

  Result<std::unique_ptr<File>> open(const std::string& path, int flags, unsigned mode = 0644) override;
  // Logged and ruled as an open of base + "/" + rel.
  Result<std::unique_ptr<File>> openBeneath(const std::string& base, const std::string& rel, int flags) override;
  Status rename(const std::string& from, const std::string& to) override;
  Status mkdir(const std::string& path, unsigned mode) override;
  Status unlink(const std::string& path) override;
  Status rmdir(const std::string& path) override;
  Result<FileInfo> stat(const std::string& path) override;
  Result<FileInfo> lstat(const std::string& path) override;
  Result<int64_t> freeBytes(const std::string& path) override;
  Result<std::vector<DirEntry>> listDir(const std::string& path) override;
  Status setTimes(const std::string& path, int64_t atimeMs, int64_t mtimeMs, bool followLink) override;
  Status start(const std::vector<std::string>& argv) override;
  Result<ExitStatus> run(const std::vector<std::string>& argv) override;
  // Ruled and logged as a start; a recorded program has ended at once with
  // `exitStatus`.
  Result<std::optional<ExitStatus>> startWithin(const std::vector<std::string>& argv,
                                                std::chrono::milliseconds within) override;
  Result<ProgramOutput> runOutput(const std::vector<std::string>& argv, size_t maxBytes) override;
  Status hardLink(const std::string& from, const std::string& to) override;
  Result<std::string> realPath(const std::string& path) override;
  Status startInNewSession(const std::vector<std::string>& argv, const std::string& workDir) override;
  Clock& clock() override { return clock_; }
  void sleepFor(std::chrono::milliseconds d) override { clock_.advance(d); }
  bool sleepFor(std::chrono::milliseconds d, std::stop_token stop) override;

 private:
  friend class FaultFile;
  struct ActiveRule {
    Rule rule;
    int seen = 0;  // matching calls so far
  };

  // The errno the rules make this call fail with, or 0; counts the call
  // against every rule it matches. Requires mu_.
  int decideLocked(Op op, const std::string& path, const std::string& other);
  // decideLocked, and logs the call.
  int check(Op op, const std::string& path, const std::string& other = {});
  // check for a write of n bytes; `allowed` is how many of them still fit.
  int checkWrite(const std::string& path, size_t n, size_t& allowed);
  // Logs and checks a program; true when the caller is to start it for real.
  Result<bool> admit(Op op, const std::vector<std::string>& argv);
  Result<ExitStatus> program(Op op, const std::vector<std::string>& argv);
  void runBeforeOpen(const std::string& path);  // without mu_: the hook may call this Env

  Env& base_;
  ManualClock clock_;
  mutable std::mutex mu_;  // guards everything below
  std::vector<ActiveRule> rules_;
  int64_t diskLeft_ = -1;  // -1: no limit
  bool realPrograms_ = false;
  std::vector<std::string> sessionDirs_;
  std::vector<std::chrono::milliseconds> waits_;
  bool holdWaits_ = false;
  int waitsLeft_ = -1;                  // -1: no limit
  std::condition_variable waitCv_;  // a hold ended
  ExitStatus exitStatus_;
  std::string output_;
  std::vector<std::vector<std::string>> programs_;
  std::vector<Call> calls_;
  std::function<void(const std::string&)> beforeOpen_;
};

}  // namespace talmora
