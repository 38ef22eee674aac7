#pragma once
// The program's one update state and everything done with it: the manifest
// check, the background download, installing from a package, the swap of the
// executable, the restart, the start-up clean-up and the check schedule, all
// through one Env (files, programs, the clock and every pause).
// Thread-safe: one lock guards the state, the download's cancel signal and
// the one-time load; it is never held across network transfers or file
// copies. The Updater owns its tasks: stop() or its destructor ends them.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "talmora/update/errors.h"
#include "talmora/updfmt/manifest.h"
#include "talmora/updfmt/reader.h"
#include "talmora/util/env.h"
#include "talmora/util/result.h"

namespace talmora::update {

inline constexpr std::string_view kPhaseIdle = "idle";
inline constexpr std::string_view kPhaseDownloading = "downloading";
inline constexpr std::string_view kPhaseReady = "ready";
inline constexpr std::string_view kPhaseError = "error";

inline constexpr int64_t kManifestLimit = 64 << 10;
inline constexpr int64_t kPackLimit = int64_t(512) << 20;
// The staged executable is kStagedPrefix + version, and the copy beside the
// running program kNewExeName, each with the build's suffix (".exe" on Windows).
inline constexpr std::string_view kStagedPrefix = "Talmora-Transfer-";
inline constexpr std::string_view kNewExeName = ".Talmora-Transfer-new";
inline constexpr std::string_view kIncomingName = "incoming.tmupdate";

struct UpdState {
  int64_t Checked = 0;                     // ms since the Unix epoch, 0 = never
  std::optional<updfmt::Manifest> Latest;  // last manifest that passed Verify
  std::error_code Err;                     // code of the last failure; empty when none
  std::string Phase{kPhaseIdle};
  int64_t Done = 0;
  int64_t Total = 0;
  std::string Staged;  // full path of the staged executable when ready
};

struct UpdaterOptions {
  std::string dataDir;      // holds "update.json" and the "update" folder
  std::string manifestURL;  // the whole manifest address
  std::string version;      // the running version
  std::string pubkey;       // Base64 Ed25519 key; empty: nothing verifies
  // The running executable; empty: the path of this process.
  std::string exePath;
  // The program's arguments without its own path, for the restart.
  std::vector<std::string> args;
  // Extra certificate bundle for HTTPS (tests; the libcurl build only, as
  // WinHTTP trusts the system's store alone); empty: the system's store.
  std::string caFile;
  // Console lines, controls already escaped (escapeControls); must not block.
  std::function<void(std::string)> log;
  // The one console line a failed scheduled check writes, at its first
  // failure of the run (the user's language is the caller's); empty: such
  // failures write nothing. The state keeps the reason for the console.
  std::string checkFailedLine;
  std::chrono::milliseconds stallTimeout = std::chrono::seconds(90);
  std::chrono::milliseconds manifestTimeout = std::chrono::seconds(45);
  int attempts = 8;
  int64_t packLimit = kPackLimit;  // bytes of a package read at most
};

class Updater {
 public:
  // env must outlive the Updater; its clock is the updater's "now".
  Updater(Env& env, UpdaterOptions opts);
  // stop().
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Starts the background tasks of a running program, each on its own
  // thread: the clean-up, and the check schedule. Once; nothing after stop.
  void start();
  // Ends every task of the updater: the clean-up, the schedule, a check or
  // a download in flight (its part file is closed and kept for a resume);
  // returns when their threads have ended. Later downloads are refused with
  // upd_cancel. Safe to call more than once.
  void stop();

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
  // Removes the ".old" executable (retrying while the previous process may
  // still hold it) and staged executables not newer than the running
  // version; a stop ends the retries.
  void updCleanup(std::stop_token stop = {});
  // The check schedule until stop is requested: 15 s after start, then
  // hourly when the last check is more than 6 hours old.
  void updLoop(std::stop_token stop);

  // The staged executable of a version, and its folder (created if missing).
  std::string stagedName(const std::string& version) const;
  std::string updDir() const;
  const std::string& dataDir() const { return opts_.dataDir; }
  // The executable's address: the manifest's url resolved against the
  // manifest address, http or https only ("bad url").
  Result<std::string> updExeURL(const updfmt::Manifest& m) const;
  // The file exists with the manifest's size and fingerprint.
  Status updFileOK(const std::string& path, const updfmt::Manifest& m) const;

  // Waits until the background download task has ended (tests, shutdown).
  void waitDownload();
  // Waits up to d of real time for a running download to leave the
  // "downloading" phase; returns at once without one.
  void waitDownloadSettled(std::chrono::milliseconds d);

 private:
  void loadLocked();
  void saveLocked();
  void setDone(int64_t done);
  void runDownload(updfmt::Manifest m, std::stop_source cancel);
  Status fetch(const updfmt::Manifest& m, std::stop_token cancel);
  std::string exePath() const;
  void log(const std::string& line) const;

  Env& env_;
  UpdaterOptions opts_;
  std::stop_source stop_;  // requested by stop(): ends a check in flight
  std::mutex mu_;
  std::condition_variable settled_;  // the download task left "downloading"
  bool loaded_ = false;
  bool stopped_ = false;
  UpdState st_;
  std::stop_source cancel_{std::nostopstate};  // of the running download
  std::mutex taskMu_;  // guards the threads below; taken without mu_ held
  std::jthread task_;     // the download
  std::jthread cleanup_;  // updCleanup, started by start()
  std::jthread loop_;     // updLoop, started by start()
};

}  // namespace talmora::update
