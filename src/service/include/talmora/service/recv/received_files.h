#pragma once
// What the save folder holds, newest first ("/api/files"), and downloads of
// those files again ("/dl/"). Only reads the file system: safe to share
// between request threads; the folders never change.
#include <cstdint>
#include <string>
#include <vector>

#include "talmora/http/router.h"
#include "talmora/service/send/download.h"
#include "talmora/util/json.h"

namespace talmora {

inline constexpr size_t kFilesWalkMax = 50000;
inline constexpr size_t kFilesAnswerMax = 1000;

// One listed file.
struct ReceivedFile {  // one received file of the listing ("fe")
  std::string P;  // below the save folder, "/" separators
  int64_t S = 0;
  int64_t M = 0;  // modification time, Unix ms
};
ordered_json toJSON(const ReceivedFile& f);

struct FilesListing {
  std::vector<ReceivedFile> files;  // newest first, at most kFilesAnswerMax
  size_t count = 0;       // found by the walk, at most kFilesWalkMax
  bool truncated = false;
};
// Walks dir (through env) except the folders skip (absolute paths), passing over links,
// devices and the Windows and macOS folder-view files. "/dl/" serves the same
// way: no link is followed on the way to a file.
FilesListing listReceived(Env& env, const std::string& dir, const std::vector<std::string>& skip);

class ReceivedFiles {
 public:
  // dir: the save folder; tmp and out are never listed. env must outlive it.
  ReceivedFiles(Env& env, std::string dir, std::string tmp, std::string out, DownloadSink sink)
      : env_(env), dir_(std::move(dir)), tmp_(std::move(tmp)), out_(std::move(out)), sink_(sink) {}
  // "/api/files" and "/dl/", both behind auth.

  void handleFiles(http::Request& req, http::Response& res);
  void handleDownload(http::Request& req, http::Response& res);

 private:
  Env& env_;
  const std::string dir_, tmp_, out_;
  const DownloadSink sink_;  // without states: no progress is recorded
};

}  // namespace talmora
