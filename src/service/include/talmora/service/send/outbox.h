#pragma once
// The outbox catalogue: the records of the listing, the walk of the outbox
// folder, the shared references (shared.json) and the download states.
// Free functions are pure or only read the file system and are thread-safe.
// RefCatalogue and DlStates each own one lock that guards all their state;
// no method of one calls the other, so the two locks are never held together.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "talmora/service/send/file_facts.h"
#include "talmora/util/clock.h"
#include "talmora/util/env.h"
#include "talmora/util/json.h"

namespace talmora {

inline constexpr size_t kMaxFolderItems = 10000;   // the outbox walk stops here
inline constexpr size_t kMaxRefs = 20000;          // references in all
inline constexpr int64_t kRefRecheckMs = 5000;     // a reference is examined at most this often
inline constexpr int64_t kDlFreshMs = 6000;        // a report younger than this means "downloading"
inline constexpr int kZipFrom = 16;                // rows from which the page fetches one ZIP

// One shared reference to a file anywhere on this computer.
struct RefItem {  // a shared reference ("refItem")
  std::string id;    // 24 lower-case hex digits
  std::string path;  // absolute path
  std::string name;  // display name ("Photos/2024/a.jpg" for a file of a shared folder)
  int64_t added = 0; // Unix ms of the share command
  // Cached by the listing, never stored.
  int64_t size = 0;
  int64_t mtime = 0;
  bool missing = false;
  int64_t checked = 0;  // Unix ms of the last examination; 0 = never
};

// One row of the listing.
struct OutItem {  // a row of the listing ("outItem")
  std::string id;   // "f:" + rel or "r:" + reference ID
  std::string name;
  int64_t size = 0;
  int64_t added = 0;
  std::string url;
  bool ref = false;
  std::string path;  // host only
  bool missing = false;
  std::string st;    // "dl", "done" or "cut" (stopped half-way), host only
  int64_t got = 0;   // with "dl" and "cut" only
  std::string by;    // with a state: the kind of device that downloads or downloaded
  int64_t m = 0;     // modification time in the answer
  // Not sent.
  std::string abs;
  std::string rel;  // a folder item's path below the outbox, its real bytes; empty for a reference
  int64_t mtime = 0;
};

// One listing row, written straight into the listing's text (no value built):
// {"id","name","size","added","url","ref"?,"path"?,"missing"?,"st"?,"got"?,"m"}.
void appendJSON(JSONWriter& w, const OutItem& it);

// Progress of one item's downloads (Unix ms times).
struct dlState {
  int64_t got = 0;
  int64_t size = 0;
  int64_t updated = 0;
  int64_t done = 0;  // last report that reached the end; 0 until then
  std::string by;    // the kind of device that downloaded last ("iPhone"; empty when unknown)
};

// The ID of the folder item at rel (below the outbox). A name that is valid
// UTF-8 gives "f:" + rel. Any other gives "f:/" + rel with "%" and every byte
// of its invalid sequences written as %XX: JSON carries that unchanged (the
// raw bytes it would replace), and since no walked path begins with "/" it
// can never be the ID of another file.
std::string folderItemID(std::string_view rel);
// The path an "f:" ID names, the inverse of folderItemID: nullopt for another
// kind of ID, a broken %XX, or an "f:/" form that decodes to valid UTF-8
// (that file's ID is the plain one).
std::optional<std::string> folderItemRel(std::string_view id);

// Letters, digits and "-_.~$&+:=@" stay; every other byte becomes %XX.
std::string segEsc(std::string_view seg);
// segEsc of every "/"-separated segment, joined by "/".
std::string escPath(std::string_view rel);
// desktop.ini, thumbs.db, .ds_store (any case) and names beginning "~$".
bool isJunkName(std::string_view name);
// The part after the last "/" or "\".
std::string_view lastComponent(std::string_view name);
// Whether path lies in folder or is the folder itself (both absolute and
// normalised; compared lexically, byte for byte).
bool insideFolder(std::string_view path, std::string_view folder);

// Visits the regular, non-junk files below root in lexical order of each
// folder's names, descending into folders where they are met, following no
// links. rel is the path below root with "/" separators, prefixed by
// relPrefix + "/" when relPrefix is not empty. The visitor returns false
// to end the walk; walkFiles then returns false.
using FileVisitor = std::function<bool(const std::string& abs, const std::string& rel, const PathFacts& facts)>;
bool walkFiles(Env& env, const std::string& root, const std::string& relPrefix, const FileVisitor& visit);

// The folder items of the outbox folder, in walk order, at most limit. A
// name that is not valid UTF-8 is shown with U+FFFD in place of its invalid
// bytes; its ID and URL keep the real ones.
std::vector<OutItem> folderItems(Env& env, const std::string& outDir, size_t limit = kMaxFolderItems);
// Newest "added" first, equal times by name byte for byte; stable.
void sortItems(std::vector<OutItem>& items);

// shared.json: the kept entries of a file in file order (an unreadable or
// malformed text gives none), and the text of a list.
std::vector<RefItem> decodeRefs(std::string_view text);
std::string encodeRefs(std::vector<RefItem> refs);

// What a share command did: new references and the paths it could not use.
struct ShareOutcome {
  int added = 0;
  std::vector<std::string> errors;
};

// The shared references and shared.json. Thread-safe; a share command holds
// the lock through its folder walks, so listings wait for it.
class RefCatalogue {
 public:
  // env carries the reads and writes of file.
  // file is read and written, and "now" read, through env.
  RefCatalogue(std::string file, Env& env) : file_(std::move(file)), env_(env) {}

  // Replaces the references by those of the file (none when it is unusable).
  void load();
  // Every reference as a listing row, re-examining those not looked at for
  // kRefRecheckMs.
  std::vector<OutItem> rows();
  // Path and display-name file part of a reference.
  struct Target {
    std::string path, name;
  };
  std::optional<Target> find(const std::string& id) const;
  // Adds references for files and folders (see sharePaths of SendService);
  // tooMany is the suffix of a path at which the limit stopped the command.
  ShareOutcome share(const std::vector<std::string>& paths, const std::string& outDir, const std::string& tooMany);
  // Forgets a reference; true when it existed. Does not save.
  bool remove(const std::string& id);
  // Writes shared.json (".tmp", fsync, rename); failures are silent.
  void save();
  size_t size() const;
  // A copy of every reference as the last listing saw it.
  std::vector<RefItem> all() const;

 private:
  void saveLocked();
  const std::string file_;
  Env& env_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, RefItem> refs_;
};

// Download progress per item ID. Thread-safe.
class DlStates {
 public:
  // A report: got of size bytes delivered at nowMs; got >= size marks done.
  void report(const std::string& id, int64_t got, int64_t size, int64_t nowMs, const std::string& by = {});
  void erase(const std::string& id);
  std::optional<dlState> get(const std::string& id) const;
  // The states of many rows under one lock.
  std::vector<std::optional<dlState>> getAll(const std::vector<OutItem>& rows) const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, dlState> dls_;
};

}  // namespace talmora
