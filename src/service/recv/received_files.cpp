#include "talmora/service/recv/received_files.h"

#include <algorithm>

#include "talmora/service/messages.h"
#include "talmora/util/paths.h"
#include "talmora/util/utf.h"

namespace talmora {
namespace {

bool folderViewFile(std::string_view name) {
  return equalFoldASCII(name, "desktop.ini") || equalFoldASCII(name, "thumbs.db") ||
         equalFoldASCII(name, ".ds_store");
}


}  // namespace

ordered_json toJSON(const ReceivedFile& f) {
  ordered_json v = ordered_json::object();
  v["p"] = f.P;
  v["s"] = f.S;
  v["m"] = f.M;
  return v;
}

FilesListing listReceived(Env& env, const std::string& dir, const std::vector<std::string>& skip) {
  FilesListing l;
  bool stopped = false;
  (void)walk(env, dir, [&](const std::string& rel, const DirEntry& e) {
    const std::string path = dir + "/" + rel;
    if (e.type == FileType::directory) {
      return std::find(skip.begin(), skip.end(), path) == skip.end() ? WalkStep::into : WalkStep::over;
    }
    if (e.type != FileType::regular || folderViewFile(e.name)) return WalkStep::into;
    auto f = examine(env, path, false);
    if (!f || f->kind != FileKind::regular) return WalkStep::into;
    l.files.push_back(ReceivedFile{rel, f->size, f->mtimeMs});
    if (l.files.size() < kFilesWalkMax) return WalkStep::into;
    stopped = true;
    return WalkStep::stop;
  });
  l.count = l.files.size();
  l.truncated = stopped;
  std::sort(l.files.begin(), l.files.end(), [](const ReceivedFile& a, const ReceivedFile& b) { return a.M > b.M; });
  if (l.files.size() > kFilesAnswerMax) {
    l.files.resize(kFilesAnswerMax);
    l.truncated = true;
  }
  return l;
}

void ReceivedFiles::handleFiles(http::Request& req, http::Response& res) {
  FilesListing l = listReceived(env_, dir_, {tmp_, out_});
  ordered_json files = ordered_json::array();
  for (const ReceivedFile& f : l.files) files.push_back(toJSON(f));
  ordered_json v = ordered_json::object();
  v["count"] = l.count;
  v["dir"] = dir_;
  v["files"] = std::move(files);
  v["truncated"] = l.truncated;
  writeJSON(res, 200, v);
}

void ReceivedFiles::handleDownload(http::Request& req, http::Response& res) {
  std::string_view rest = req.path();
  if (rest.substr(0, 4) == "/dl/") rest.remove_prefix(4);
  // Partial uploads stay out of reach.
  auto rel = servableRel(rest);
  if (!rel || equalFoldASCII(rel->substr(0, rel->find('/')), kTempFolder)) return http::notFound(res);
  PathFacts facts;
  auto file = openRegularBeneath(env_, dir_, *rel, facts);
  if (!file) return http::notFound(res);
  serveFile(req, res, "", file->fd(), facts, lastComponent(*rel), sink_);
}

}  // namespace talmora
