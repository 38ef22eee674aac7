#include "talmora/service/send/send_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "talmora/app/format.h"
#include "talmora/app/globals.h"
#include "talmora/app/ui_text.h"
#include "talmora/service/messages.h"
#include "talmora/service/server.h"
#include "talmora/service/text/text_client.h"
#include "talmora/util/utf.h"

namespace talmora {
namespace {

constexpr size_t kHostBodyMax = 8 << 20;
constexpr size_t kMaxSharePaths = 100000;

// A JSON object whose key holds an array of strings (absent or null: none).
std::optional<std::vector<std::string>> stringList(std::string_view body, const char* key) {
  auto v = parseJSON(body);
  if (!v || !v->is_object()) return std::nullopt;
  std::vector<std::string> out;
  auto f = v->find(key);
  if (f == v->end() || f->is_null()) return out;
  if (!f->is_array()) return std::nullopt;
  for (const auto& e : *f) {
    if (e.is_null()) {
      out.emplace_back();
    } else if (e.is_string()) {
      out.push_back(e.get<std::string>());
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string_view dropPrefix(std::string_view path, std::string_view prefix) {
  if (path.substr(0, prefix.size()) == prefix) path.remove_prefix(prefix.size());
  return path;
}

std::string parentOf(const std::string& p) {
  size_t slash = p.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : p.substr(0, slash);
}

}  // namespace

SendService::SendService(ServiceContext& ctx, SendOptions opts)
    : ctx_(ctx), refs_(std::move(opts.sharedFile), ctx.env) {
  refs_.load();
}

void SendService::consoleLine(std::string line) {
  // The lines quote paths and error texts of files that came from outside.
  ctx_.console.push("  " + escapeControls(line));
}

DownloadSink SendService::sink(const http::Request& req) {
  DownloadSink s = sink();
  s.by = deviceKind(req.header("User-Agent"));
  return s;
}

void SendService::dlProgress(const std::string& id, int64_t got, int64_t size) { sink().progress(id, got, size); }

std::vector<OutItem> SendService::outItems() {
  // The walk runs without any lock; only the references need theirs.
  std::vector<OutItem> items = folderItems(ctx_.env, ctx_.out);
  const auto added = ctx_.outboxAdded.all();
  for (OutItem& it : items) {
    auto a = added.find(it.rel);
    if (a != added.end() && a->second > it.added) it.added = a->second;
  }
  std::vector<OutItem> refRows = refs_.rows();
  items.insert(items.end(), std::make_move_iterator(refRows.begin()), std::make_move_iterator(refRows.end()));
  sortItems(items);
  return items;
}

void SendService::handleOutbox(http::Request& req, http::Response& res) {
  const bool host = isHost(req);
  std::vector<OutItem> items = outItems();
  const int64_t now = ctx_.env.clock().nowMs();
  std::vector<std::optional<dlState>> states;
  if (host) states = dls_.getAll(items);
  // Tens of thousands of rows: written as text, not built as values first.
  JSONWriter w;
  w.raw("{\"items\":[");
  int64_t total = 0;
  bool first = true;
  for (size_t i = 0; i < items.size(); ++i) {
    OutItem& it = items[i];
    if (host) {
      it.path = it.abs;
      if (const auto& s = states[i]) {
        if (now - s->updated < kDlFreshMs && s->got < it.size) {
          it.st = "dl";
          it.got = s->got;
        } else if (s->done > 0) {
          it.st = "done";
        } else if (s->got > 0 && s->got < it.size) {
          // A download that stopped half-way is not "waiting": it says how far it got.
          it.st = "cut";
          it.got = s->got;
        }
        it.by = s->by;
      }
    } else if (it.missing) {
      continue;
    }
    it.m = it.mtime;
    total += it.size;
    if (!first) w.raw(",");
    first = false;
    appendJSON(w, it);
  }
  w.raw("],\"total\":").number(total).raw(",\"zipFrom\":").number(kZipFrom).raw("}");
  writeJSON(res, 200, std::move(w));
}

void SendService::handleOutFile(http::Request& req, http::Response& res) {
  auto rel = servableRel(dropPrefix(req.path(), "/out/f/"));
  if (!rel) return http::notFound(res);
  PathFacts facts;
  auto file = openRegularBeneath(ctx_.env, ctx_.out, *rel, facts);
  if (!file) return http::notFound(res);
  serveFile(req, res, folderItemID(*rel), file->fd(), facts, lastComponent(*rel), sink(req));
}

void SendService::handleOutRef(http::Request& req, http::Response& res) {
  std::string_view rest = dropPrefix(req.path(), "/out/r/");
  std::string id(rest.substr(0, rest.find('/')));
  auto target = refs_.find(id);
  if (!target) return http::notFound(res);
  PathFacts facts;
  auto file = openRegular(ctx_.env, target->path, facts);
  if (!file) return http::notFound(res);
  serveFile(req, res, "r:" + id, file->fd(), facts, target->name, sink(req));
}

ShareOutcome SendService::sharePaths(const std::vector<std::string>& paths) {
  return refs_.share(paths, ctx_.out, uiText(Txt::kShareTooMany));
}

void SendService::handleHostShare(http::Request& req, http::Response& res) {
  auto body = req.readBody(kHostBodyMax);
  if (!body) return apiErr(res, req, 400, "bad_request");
  auto paths = stringList(*body, "paths");
  if (!paths || paths->size() > kMaxSharePaths) return apiErr(res, req, 400, "bad_request");

  ShareOutcome done = sharePaths(*paths);
  if (done.added > 0) {
    consoleLine(uiText(Txt::kSharedNoCopy, {nFiles(done.added)}));
  }
  if (ctx_.offerToDesk) ctx_.offerToDesk(*paths);

  ordered_json v = ordered_json::object();
  v["added"] = done.added;
  v["errors"] = done.errors.empty() ? ordered_json(nullptr) : ordered_json(done.errors);
  writeJSON(res, 200, v);
}

SendService::Removal SendService::removeFolderItem(const std::string& rel) {
  Env& env = ctx_.env;
  {
    // Only what the listing can show: a regular file reached through no link.
    auto file = env.openBeneath(ctx_.out, rel, O_PATH);
    if (!file) {
      const int err = file.error().code;
      const bool notOurs = err == ENOENT || err == ELOOP || err == ENOTDIR || err == EXDEV;
      return notOurs ? Removal::nothingThere : Removal::failed;
    }
    auto facts = examine(**file);
    if (!facts || facts->kind != FileKind::regular) return Removal::nothingThere;
  }
  const std::string path = ctx_.out + "/" + rel;
  if (Status st = env.unlink(path); !st) return st.error().code == ENOENT ? Removal::nothingThere : Removal::failed;
  // Empty folders left behind go too, up to but never including the outbox.
  for (std::string dir = parentOf(path); dir != ctx_.out && insideFolder(dir, ctx_.out); dir = parentOf(dir)) {
    if (!env.rmdir(dir)) break;
  }
  return Removal::removed;
}

void SendService::handleHostRemove(http::Request& req, http::Response& res) {
  auto body = req.readBody(kHostBodyMax);
  if (!body) return apiErr(res, req, 400, "bad_request");
  auto ids = stringList(*body, "ids");
  if (!ids) return apiErr(res, req, 400, "bad_request");

  bool refsChanged = false;
  std::vector<std::string> failed, gone;
  for (const std::string& id : *ids) {
    if (id.rfind("r:", 0) == 0) {
      refsChanged |= refs_.remove(id.substr(2));
      dls_.erase(id);
    } else if (id.rfind("f:", 0) == 0) {
      auto rel = folderItemRel(id);
      auto clean = rel ? servableRel(*rel) : std::nullopt;
      if (!clean) {
        failed.push_back(id.substr(2));
        continue;
      }
      switch (removeFolderItem(*clean)) {
        case Removal::removed: dls_.erase(id); break;
        case Removal::nothingThere: gone.push_back(sanitizeUTF8(*clean)); break;
        case Removal::failed: failed.push_back(sanitizeUTF8(*clean)); break;
      }
    } else {
      dls_.erase(id);
    }
  }
  if (refsChanged) refs_.save();
  auto joined = [](const std::vector<std::string>& names) {
    std::string all;
    for (const std::string& n : names) all += (all.empty() ? "" : ", ") + n;
    return all;
  };
  if (!failed.empty()) return apiErr(res, req, 409, "remove_failed", {joined(failed)});
  // The host asked for a file that is not (or no longer) there: saying "ok"
  // would hide an ID that leads nowhere.
  if (!gone.empty()) return apiErr(res, req, 404, "remove_gone", {joined(gone)});
  ordered_json v = ordered_json::object();
  v["ok"] = true;
  writeJSON(res, 200, v);
}

}  // namespace talmora
