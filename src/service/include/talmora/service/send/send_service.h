#pragma once
// Sending files to the other device: the outbox listing, downloads of folder
// items and references with progress, the streamed ZIP of everything, and
// the host's share and remove commands.
// Threading: one SendService is shared by all request threads and start-up.
// Its state lives in RefCatalogue (the references, one lock, held through a
// whole share command) and DlStates (the download states, one lock); no
// path holds both, and neither is held across network I/O. The folders never
// change; lastActivity is atomic; the console queue never blocks.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "talmora/app/console.h"
#include "talmora/http/router.h"
#include "talmora/service/recv/upload.h"
#include "talmora/service/send/download.h"
#include "talmora/service/send/outbox.h"
#include "talmora/util/clock.h"
#include "talmora/util/env.h"

namespace talmora {

// What the sending side shares with the rest of the service.
struct SendDeps {
  std::string out;         // the outbox folder (absolute)
  std::string sharedFile;  // shared.json in the data folder
  // Arrival times of host uploads into the outbox, by path below it.
  std::function<std::map<std::string, int64_t>()> addedTimes;
  std::atomic<int64_t>* lastActivity = nullptr;
  ConsoleQueue* console = nullptr;
  Clock* clock = nullptr;
  Env* env = &Env::posix();  // shared.json is read and written through it
  // Offers shared paths to a connected desk app too; empty until that exists.
  std::function<void(const std::vector<std::string>&)> offerPathsToMac;
};

class SendService {
 public:
  // Loads shared.json.
  explicit SendService(SendDeps deps);
  SendService(const SendService&) = delete;
  SendService& operator=(const SendService&) = delete;

  // Folder items and references merged, newest first (missing references too).
  std::vector<outItem> outItems();
  // Turns files and folders into references; the added count and the
  // paths that could not be used (errors in uiLang).
  ShareOutcome sharePaths(const std::vector<std::string>& paths);
  // A copy of the shared references (for offers to the desk app).
  std::vector<refItem> references() const { return refs_.all(); }
  // Records a progress report of one item (no-op for an empty id).
  void dlProgress(const std::string& id, int64_t got, int64_t size);
  // Where downloads of this service report.
  DownloadSink sink() { return DownloadSink{&dls_, deps_.lastActivity, deps_.clock}; }

  void handleOutbox(http::Request& req, http::Response& res);
  void handleOutFile(http::Request& req, http::Response& res);
  void handleOutRef(http::Request& req, http::Response& res);
  void handleOutZip(http::Request& req, http::Response& res);
  void handleHostShare(http::Request& req, http::Response& res);
  void handleHostRemove(http::Request& req, http::Response& res);

 private:
  void consoleLine(std::string line);
  enum class Removal { removed, nothingThere, failed };
  // Deletes the file at rel (cleaned, below the outbox) when the listing can
  // show it, and the folders it leaves empty.
  Removal removeFolderItem(const std::string& rel);

  const SendDeps deps_;
  RefCatalogue refs_;
  DlStates dls_;
  BufPool bufPool_;  // block buffers of the ZIP streams
};

}  // namespace talmora
