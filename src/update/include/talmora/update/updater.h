#pragma once
// The program's one update state and everything done with it: the manifest
// check, the background download, installing from a package, the swap of the
// executable, the restart, the start-up clean-up and the check schedule.
// Thread-safe: one lock guards the state, the cancel signal and the one-time
// load; it is never held across network transfers or file copies.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "talmora/update/cancel.h"
#include "talmora/update/errors.h"
#include "talmora/update/sleeper.h"
#include "talmora/updfmt/manifest.h"
#include "talmora/updfmt/reader.h"
#include "talmora/util/clock.h"
#include "talmora/util/result.h"

namespace talmora::update {

inline constexpr std::string_view kPhaseIdle = "idle";
inline constexpr std::string_view kPhaseDownloading = "downloading";
inline constexpr std::string_view kPhaseReady = "ready";
inline constexpr std::string_view kPhaseError = "error";

inline constexpr int64_t kManifestLimit = 64 << 10;
inline constexpr int64_t kPackLimit = int64_t(512) << 20;
inline constexpr std::string_view kStagedPrefix = "Talmora-Transfer-";
inline constexpr std::string_view kNewExeName = ".Talmora-Transfer-new";
inline constexpr std::string_view kIncomingName = "incoming.tmupdate";

struct UpdState {
  int64_t Checked = 0;                     // ms since the Unix epoch, 0 = never
  std::optional<updfmt::Manifest> Latest;  // last manifest that passed Verify
  std::string Err;                         // code of the last failure
  std::string Phase{kPhaseIdle};
  int64_t Done = 0;
  int64_t Total = 0;
  std::string Staged;  // full path of the staged executable when ready
};

// The file operations the swap depends on, replaceable so tests can make one
// of them fail. Each returns 0 or an errno value.
struct SwapOps {
  std::function<int(const std::string& from, const std::string& to)> rename;
  std::function<int(const std::string& from, const std::string& to)> link;
};
SwapOps posixSwapOps();

struct UpdaterOptions {
  std::string dataDir;      // holds "update.json" and the "update" folder
  std::string manifestURL;  // the whole manifest address
  std::string version;      // the running version
  std::string pubkey;       // Base64 Ed25519 key; empty: nothing verifies
  // The running executable; empty: the path of this process.
  std::string exePath;
  // The program's arguments without its own path, for the restart.
  std::vector<std::string> args;
  // Extra certificate bundle for HTTPS (tests); empty: the system's store.
  std::string caFile;
  // Console lines, controls already escaped (escapeControls); must not block.
  std::function<void(std::string)> log;
  // The one console line a failed scheduled check writes, at its first
  // failure of the run (the user's language is the caller's); empty: such
  // failures write nothing. The state keeps the reason for the console.
  std::string checkFailedLine;
  Clock* clock = nullptr;                // nullptr: the system clock
  Sleeper* sleeper = nullptr;            // nullptr: real waits
  SwapOps swapOps = posixSwapOps();
  std::chrono::milliseconds stallTimeout = std::chrono::seconds(90);
  std::chrono::milliseconds manifestTimeout = std::chrono::seconds(45);
  int attempts = 8;
  int64_t packLimit = kPackLimit;  // bytes of a package read at most
};

class Updater {
 public:
  explicit Updater(UpdaterOptions opts);
  // Cancels a running download and waits for its task to end. A schedule
  // started with updLoop must have been stopped before.
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  const std::string& version() const { return opts_.version; }

  // A copy of the state (loading the state file the first time).
  UpdState updSnapshot();
  // A copy of Latest when it is newer than the running version.
  std::optional<updfmt::Manifest> updAvailable();
  // Fetches and verifies the manifest and records the outcome. A manifest
  // address answering 404 is success. Errors: upd_net, upd_server, upd_sig.
  Result<UpdState> updCheck();
  // Starts the background download of a newer known version and returns at
  // once; success also when one runs or an update is staged. Error: upd_none.
  Status updDownload();
  // Asks a running download to stop; does nothing without one.
  void updCancelDownload();
  // Installs from a package stream: bounded copy, ReadPack, Verify, newer
  // than running, unpack and check; the state becomes "ready".
  // Errors: upd_disk, upd_file, upd_sig, upd_old, upd_bad.
  Result<updfmt::Manifest> updFromFile(updfmt::Reader& stream);
  // Replaces the running executable by the staged one; returns its path.
  // Errors: upd_notready, upd_bad, upd_disk, upd_perm.
  Result<std::string> updSwap();
  // "-port", port, "-updated", then the program's arguments without any
  // port or updated option.
  std::vector<std::string> updRestartArgs(int port) const;
  // Starts exe in a new session, without a terminal, in its folder.
  Status updRestart(const std::string& exe, int port) const;
  // Removes the ".old" executable and staged executables not newer than the
  // running version.
  void updCleanup();
  // The check schedule until stop is set: 15 s after start, then hourly
  // when the last check is more than 6 hours old.
  void updLoop(const CancelSignal& stop);

  // The staged executable of a version, and its folder (created if missing).
  std::string stagedName(const std::string& version) const;
  std::string updDir() const;
  const std::string& dataDir() const { return opts_.dataDir; }
  // The executable's address: the manifest's url resolved against the
  // manifest address, http or https only ("bad url").
  Result<std::string> updExeURL(const updfmt::Manifest& m) const;
  // The file exists with the manifest's size and fingerprint.
  static Status updFileOK(const std::string& path, const updfmt::Manifest& m);

  // Waits until the background download task has ended (tests, shutdown).
  void waitDownload();

 private:
  void loadLocked();
  void saveLocked();
  void setDone(int64_t done);
  void runDownload(updfmt::Manifest m, std::shared_ptr<CancelSignal> cancel);
  Status fetch(const updfmt::Manifest& m, const CancelSignal& cancel);
  std::string exePath() const;
  void log(const std::string& line) const;
  Clock& clock() const;
  Sleeper& sleeper() const;

  UpdaterOptions opts_;
  std::mutex mu_;
  bool loaded_ = false;
  UpdState st_;
  std::shared_ptr<CancelSignal> cancel_;
  std::mutex taskMu_;  // guards task_ only; taken without mu_ held
  std::jthread task_;
};

}  // namespace talmora::update
