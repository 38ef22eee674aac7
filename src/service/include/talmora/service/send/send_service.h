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

#include "talmora/http/router.h"
#include "talmora/service/context.h"
#include "talmora/service/send/download.h"
#include "talmora/service/send/outbox.h"
#include "talmora/transfer/buf_pool.h"

namespace talmora {

struct SendOptions {
  std::string sharedFile;  // shared.json in the data folder
};

class SendService {
 public:
  // Loads shared.json. The outbox, the arrival times of host uploads, the
  // progress, the console, the Env and the desk's offers are the context's.
  SendService(ServiceContext& ctx, SendOptions opts);
  SendService(const SendService&) = delete;
  SendService& operator=(const SendService&) = delete;

  // Folder items and references merged, newest first (missing references too).
  std::vector<OutItem> outItems();
  // Turns files and folders into references; the added count and the
  // paths that could not be used (errors in uiLang).
  ShareOutcome sharePaths(const std::vector<std::string>& paths);
  // A copy of the shared references (for offers to the desk app).
  std::vector<RefItem> references() const { return refs_.all(); }
  // Records a progress report of one item (no-op for an empty id).
  void dlProgress(const std::string& id, int64_t got, int64_t size);
  // Where downloads of this service report.
  DownloadSink sink() { return DownloadSink{&dls_, &ctx_.lastActivity, &ctx_.env.clock(), {}}; }
  // The host console names the device that downloads by its kind.
  DownloadSink sink(const http::Request& req);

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

  ServiceContext& ctx_;
  RefCatalogue refs_;
  DlStates dls_;
  BufPool bufPool_;  // block buffers of the ZIP streams
};

}  // namespace talmora
