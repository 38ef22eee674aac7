#include "talmora/service/send/outbox.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unordered_set>

#include "talmora/util/crypto.h"
#include "talmora/util/fs.h"
#include "talmora/util/utf.h"

namespace talmora {
namespace {

bool keepsSegmentByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string joinPath(const std::string& a, const std::string& b) {
  if (!a.empty() && a.back() == '/') return a + b;
  return a + "/" + b;
}

std::string absolutePath(const std::string& p, bool& ok) {
  std::error_code ec;
  std::filesystem::path a = std::filesystem::absolute(p, ec);
  ok = !ec;
  if (ec) return p;
  std::string s = a.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string parentOf(const std::string& p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return p.substr(0, slash);
}


}  // namespace

void appendJSON(JSONWriter& w, const OutItem& it) {
  w.raw("{\"id\":").string(it.id);
  w.raw(",\"name\":").string(it.name);
  w.raw(",\"size\":").number(it.size);
  w.raw(",\"added\":").number(it.added);
  w.raw(",\"url\":").string(it.url);
  if (it.ref) w.raw(",\"ref\":true");
  if (!it.path.empty()) w.raw(",\"path\":").string(it.path);
  if (it.missing) w.raw(",\"missing\":true");
  if (!it.st.empty()) w.raw(",\"st\":").string(it.st);
  if (it.got != 0) w.raw(",\"got\":").number(it.got);
  if (!it.by.empty()) w.raw(",\"by\":").string(it.by);
  w.raw(",\"m\":").number(it.m).raw("}");
}

std::string folderItemID(std::string_view rel) {
  if (validUTF8(rel)) return "f:" + std::string(rel);
  std::string id = "f:/";
  for (size_t i = 0; i < rel.size();) {
    size_t next = i;
    const char32_t c = nextCodePoint(rel, next);
    // U+FFFD spelt out in the name is three bytes; an invalid byte is one.
    const bool invalid = c == 0xFFFD && next == i + 1;
    if (invalid || rel[i] == '%') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(rel[i]));
      id += hex;
    } else {
      id.append(rel, i, next - i);
    }
    i = next;
  }
  return id;
}

std::optional<std::string> folderItemRel(std::string_view id) {
  if (id.substr(0, 2) != "f:") return std::nullopt;
  id.remove_prefix(2);
  if (id.empty() || id.front() != '/') return std::string(id);
  id.remove_prefix(1);
  auto hexDigit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string rel;
  for (size_t i = 0; i < id.size(); ++i) {
    if (id[i] != '%') {
      rel += id[i];
      continue;
    }
    const int hi = i + 2 < id.size() ? hexDigit(id[i + 1]) : -1;
    const int lo = hi >= 0 ? hexDigit(id[i + 2]) : -1;
    if (lo < 0) return std::nullopt;
    rel += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (validUTF8(rel)) return std::nullopt;
  return rel;
}

std::string segEsc(std::string_view seg) {
  std::string out;
  out.reserve(seg.size());
  for (unsigned char c : seg) {
    if (keepsSegmentByte(c)) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string escPath(std::string_view rel) {
  std::string out;
  for (;;) {
    size_t slash = rel.find('/');
    out += segEsc(rel.substr(0, slash));
    if (slash == std::string_view::npos) break;
    out += '/';
    rel.remove_prefix(slash + 1);
  }
  return out;
}

bool isJunkName(std::string_view name) {
  if (name.substr(0, 2) == "~$") return true;
  return equalFoldASCII(name, "desktop.ini") || equalFoldASCII(name, "thumbs.db") ||
         equalFoldASCII(name, ".ds_store");
}

std::string_view lastComponent(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

bool insideFolder(std::string_view path, std::string_view folder) {
  if (path == folder) return true;
  if (folder == "/") return !path.empty() && path.front() == '/';
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool walkFiles(Env& env, const std::string& root, const std::string& relPrefix, const FileVisitor& visit) {
  bool finished = true;
  (void)walk(env, root, [&](const std::string& rel, const DirEntry& e) {
    if (e.type != FileType::regular || isJunkName(e.name)) return WalkStep::into;
    // The entry may have changed since it was listed; its facts decide.
    std::string abs = joinPath(root, rel);
    auto facts = examine(env, abs, false);
    if (!facts || facts->kind != FileKind::regular) return WalkStep::into;
    if (visit(abs, relPrefix.empty() ? rel : relPrefix + "/" + rel, *facts)) return WalkStep::into;
    finished = false;
    return WalkStep::stop;
  });
  return finished;
}

std::vector<OutItem> folderItems(Env& env, const std::string& outDir, size_t limit) {
  std::vector<OutItem> items;
  if (limit == 0) return items;
  walkFiles(env, outDir, "", [&](const std::string& abs, const std::string& rel, const PathFacts& f) {
    OutItem it;
    it.id = folderItemID(rel);
    it.name = sanitizeUTF8(rel);
    it.rel = rel;
    it.size = f.size;
    // A file copied in today keeps its old modification time; its birth
    // time says when it arrived.
    it.added = std::max(f.mtimeMs, f.birthMs);
    it.url = "/out/f/" + escPath(rel);
    it.abs = abs;
    it.mtime = f.mtimeMs;
    items.push_back(std::move(it));
    return items.size() < limit;
  });
  return items;
}

void sortItems(std::vector<OutItem>& items) {
  std::stable_sort(items.begin(), items.end(), [](const OutItem& a, const OutItem& b) {
    if (a.added != b.added) return a.added > b.added;
    return a.name < b.name;
  });
}

std::vector<RefItem> decodeRefs(std::string_view text) {
  std::vector<RefItem> out;
  auto v = parseJSON(text);
  if (!v || !v->is_array()) return out;
  std::vector<RefItem> all;
  for (const auto& e : *v) {
    if (e.is_null()) continue;
    if (!e.is_object()) return out;
    RefItem r;
    for (auto [key, field] : {std::pair{"id", &r.id}, std::pair{"path", &r.path}, std::pair{"name", &r.name}}) {
      auto f = e.find(key);
      if (f == e.end() || f->is_null()) continue;
      if (!f->is_string()) return out;  // a wrong type spoils the whole file
      *field = f->get<std::string>();
    }
    if (auto f = e.find("added"); f != e.end() && !f->is_null()) {
      if (!f->is_number_integer()) return out;
      r.added = f->get<int64_t>();
    }
    // Only absolute paths: a relative one would depend on where we start.
    if (r.id.size() != 24 || r.path.empty() || r.path.front() != '/' || r.name.empty()) continue;
    all.push_back(std::move(r));
  }
  return all;
}

std::string encodeRefs(std::vector<RefItem> refs) {
  std::sort(refs.begin(), refs.end(), [](const RefItem& a, const RefItem& b) { return a.added < b.added; });
  ordered_json arr = ordered_json::array();
  for (const RefItem& r : refs) {
    ordered_json o = ordered_json::object();
    o["id"] = r.id;
    o["path"] = r.path;
    o["name"] = r.name;
    o["added"] = r.added;
    arr.push_back(std::move(o));
  }
  return arr.dump(1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

void RefCatalogue::load() {
  std::unordered_map<std::string, RefItem> refs;
  if (auto text = readFile(env_, file_)) {
    for (RefItem& r : decodeRefs(*text)) refs[r.id] = std::move(r);  // a later duplicate wins
  }
  std::lock_guard lk(mu_);
  refs_ = std::move(refs);
}

std::vector<OutItem> RefCatalogue::rows() {
  std::vector<OutItem> out;
  std::lock_guard lk(mu_);
  const int64_t now = env_.clock().nowMs();
  out.reserve(refs_.size());
  for (auto& [id, r] : refs_) {
    if (now - r.checked > kRefRecheckMs) {
      auto f = examine(env_, r.path, true);
      r.missing = !f || f->kind != FileKind::regular;
      if (!r.missing) {
        r.size = f->size;
        r.mtime = f->mtimeMs;
      }
      r.checked = now;
    }
    OutItem it;
    it.id = "r:" + r.id;
    it.name = r.name;
    it.size = r.size;
    it.added = r.added;
    it.url = "/out/r/" + r.id + "/" + segEsc(lastComponent(r.name));
    it.ref = true;
    it.missing = r.missing;
    it.abs = r.path;
    it.mtime = r.mtime;
    out.push_back(std::move(it));
  }
  return out;
}

std::optional<RefCatalogue::Target> RefCatalogue::find(const std::string& id) const {
  std::lock_guard lk(mu_);
  auto it = refs_.find(id);
  if (it == refs_.end()) return std::nullopt;
  return Target{it->second.path, std::string(lastComponent(it->second.name))};
}

ShareOutcome RefCatalogue::share(const std::vector<std::string>& paths, const std::string& outDir,
                                 const std::string& tooMany) {
  ShareOutcome res;
  std::lock_guard lk(mu_);
  // Linux names are case-sensitive: two paths are the same file's only when
  // they are equal byte for byte.
  std::unordered_set<std::string> known;
  for (const auto& [id, r] : refs_) known.insert(r.path);
  const int64_t now = env_.clock().nowMs();

  // false when the reference limit has been reached.
  auto addFile = [&](const std::string& abs, const std::string& name, const PathFacts& f) {
    if (refs_.size() >= kMaxRefs) return false;
    if (known.count(abs) || insideFolder(abs, outDir)) return true;
    RefItem r;
    do r.id = randomHex(12);
    while (refs_.count(r.id));
    r.path = abs;
    r.name = name;
    r.added = now;
    r.size = f.size;
    r.mtime = f.mtimeMs;
    r.checked = now;  // just examined: no second look for a while
    known.insert(abs);
    refs_[r.id] = std::move(r);
    ++res.added;
    return true;
  };

  for (const std::string& given : paths) {
    if (isBlank(given)) continue;
    bool ok = false;
    std::string abs = absolutePath(given, ok);
    if (!ok) {
      res.errors.push_back(given);
      continue;
    }
    auto f = examine(env_, abs, true);
    if (!f) {
      res.errors.push_back(abs);
      continue;
    }
    if (f->kind == FileKind::folder) {
      // Names start with the shared folder's own name.
      bool finished = walkFiles(env_, abs, std::string(lastComponent(abs)),
                                [&](const std::string& fileAbs, const std::string& rel, const PathFacts& ff) {
                                  return addFile(fileAbs, rel, ff);
                                });
      if (!finished) {
        res.errors.push_back(abs + tooMany);
        break;
      }
      continue;
    }
    if (f->kind != FileKind::regular) {
      res.errors.push_back(abs);
      continue;
    }
    if (!addFile(abs, std::string(lastComponent(abs)), *f)) {
      res.errors.push_back(abs + tooMany);
      break;
    }
  }
  if (res.added > 0) saveLocked();
  return res;
}

bool RefCatalogue::remove(const std::string& id) {
  std::lock_guard lk(mu_);
  return refs_.erase(id) > 0;
}

void RefCatalogue::save() {
  std::lock_guard lk(mu_);
  saveLocked();
}

size_t RefCatalogue::size() const {
  std::lock_guard lk(mu_);
  return refs_.size();
}

std::vector<RefItem> RefCatalogue::all() const {
  std::lock_guard lk(mu_);
  std::vector<RefItem> v;
  v.reserve(refs_.size());
  for (const auto& [id, r] : refs_) v.push_back(r);
  std::sort(v.begin(), v.end(), [](const RefItem& a, const RefItem& b) { return a.id < b.id; });
  return v;
}

void RefCatalogue::saveLocked() {
  std::vector<RefItem> all;
  all.reserve(refs_.size());
  for (const auto& [id, r] : refs_) all.push_back(r);
  std::string folder = parentOf(file_);
  (void)makeDirs(env_, folder, 0700);
  // A rename replaces the old file atomically here, so a failed save leaves
  // the previous shared.json in place.
  (void)writeFileAtomic(env_, file_, encodeRefs(std::move(all)), 0600);
}

void DlStates::report(const std::string& id, int64_t got, int64_t size, int64_t nowMs, const std::string& by) {
  if (id.empty()) return;
  std::lock_guard lk(mu_);
  dlState& s = dls_[id];
  s.by = by;
  s.got = got;
  s.size = size;
  s.updated = nowMs;
  if (got >= size) s.done = nowMs;
}

void DlStates::erase(const std::string& id) {
  std::lock_guard lk(mu_);
  dls_.erase(id);
}

std::optional<dlState> DlStates::get(const std::string& id) const {
  std::lock_guard lk(mu_);
  auto it = dls_.find(id);
  if (it == dls_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::optional<dlState>> DlStates::getAll(const std::vector<OutItem>& rows) const {
  std::vector<std::optional<dlState>> out;
  out.reserve(rows.size());
  std::lock_guard lk(mu_);
  for (const OutItem& r : rows) {
    auto it = dls_.find(r.id);
    out.push_back(it == dls_.end() ? std::nullopt : std::optional<dlState>(it->second));
  }
  return out;
}

}  // namespace talmora
