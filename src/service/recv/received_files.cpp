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

struct Walk {
  Env& env;
  const std::vector<std::string>& skip;
  std::vector<fe>& out;
  bool stopped = false;

  void folder(const std::string& abs, const std::string& rel) {
    std::vector<std::string> names;
    if (auto entries = env.listDir(abs)) {
      for (DirEntry& e : *entries) names.push_back(std::move(e.name));
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (stopped) return;
      std::string path = abs + "/" + name;
      std::string childRel = rel.empty() ? name : rel + "/" + name;
      auto f = examine(env, path, false);
      if (!f) continue;
      if (f->kind == FileKind::folder) {
        if (std::find(skip.begin(), skip.end(), path) == skip.end()) folder(path, childRel);
        continue;
      }
      if (f->kind != FileKind::regular || folderViewFile(name)) continue;
      out.push_back(fe{childRel, f->size, f->mtimeMs});
      if (out.size() >= kFilesWalkMax) stopped = true;
    }
  }
};

}  // namespace

ordered_json toJSON(const fe& f) {
  ordered_json v = ordered_json::object();
  v["p"] = f.P;
  v["s"] = f.S;
  v["m"] = f.M;
  return v;
}

FilesListing listReceived(Env& env, const std::string& dir, const std::vector<std::string>& skip) {
  FilesListing l;
  Walk w{env, skip, l.files};
  w.folder(dir, "");
  l.count = l.files.size();
  l.truncated = w.stopped;
  std::sort(l.files.begin(), l.files.end(), [](const fe& a, const fe& b) { return a.M > b.M; });
  if (l.files.size() > kFilesAnswerMax) {
    l.files.resize(kFilesAnswerMax);
    l.truncated = true;
  }
  return l;
}

void ReceivedFiles::handleFiles(http::Request& req, http::Response& res) {
  FilesListing l = listReceived(env_, dir_, {tmp_, out_});
  ordered_json files = ordered_json::array();
  for (const fe& f : l.files) files.push_back(toJSON(f));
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
