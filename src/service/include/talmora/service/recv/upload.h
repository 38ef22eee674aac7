#pragma once
// The pieces of planning and chunked upload that need no service: file keys,
// plan records, the copy loop, per-file locks, completion records, the final
// rename. Pure functions are thread-safe; the classes keep their locks inside.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "talmora/service/name_lock.h"
#include "talmora/util/env.h"
#include "talmora/util/json.h"
#include "talmora/util/paths.h"
#include "talmora/util/result.h"

namespace talmora {

// Put in front of an outbox upload's path so its key never equals the save
// folder's key for the same path.
inline const std::string kOutboxKeyPrefix{"\0formac\0", 8};

inline constexpr size_t kMaxPlanItems = 10000;
inline constexpr size_t kMaxPlanBody = 32 << 20;
inline constexpr int64_t kMaxChunk = 256 << 20;
inline constexpr size_t kCopyBufSize = 1 << 20;
inline constexpr size_t kSmallCopyBufSize = 128 << 10;
// Size and time within this many ms of each other count as the same file.
inline constexpr int64_t kSameFileSlackMs = 2000;

// Whether a file's time (ms) and a client's time for it are within
// kSameFileSlackMs of each other; any two 64-bit values compare safely.
bool sameFileTime(int64_t haveMs, int64_t wantMs);

// The name of a file key's partial file in the temporary folder.
std::string partialName(const std::string& key);

// 32 lower-case hex digits naming one upload of one file version.
std::string fileKey(std::string_view keyPath, int64_t size, int64_t mtimeMs);

// Where uploads land: the save folder or the outbox.
struct dest {
  std::string base;         // absolute folder
  bool outbox = false;
  std::string outboxName;   // first path part that a save-folder client may not use
  std::string tmp;          // the temporary folder of the partial files

  // cleanRel, then for the save folder a leading outbox part gets a "_" in
  // front. The error carries the message key (bad_path, empty_name,
  // too_deep, or path_too_long when the file or its partial file could not
  // be created: a path longer than Linux allows, or a folder leaving no room
  // for a numbered name), so nothing is accepted that cannot be saved.
  Result<std::string> rel(std::string_view path) const;
  // rel with the outbox prefix when this is the outbox.
  std::string keyPath(const std::string& rel) const { return outbox ? kOutboxKeyPrefix + rel : rel; }
};

struct planItem {
  std::string p;
  int64_t s = 0;
  int64_t m = 0;
};

struct planResult {
  int64_t o = 0;
  bool skip = false;
  std::string err;
  std::string code;
};

// {"o", "skip"?, "err"?, "code"?}.
ordered_json toJSON(const planResult& r);

// A JSON array of {"p","s","m"}; null elements and missing fields are zero
// values, unknown fields are ignored. Error key bad_request for anything
// else, list_too_big past kMaxPlanItems elements.
Result<std::vector<planItem>> parsePlanItems(std::string_view body);

// Decimal signed 64-bit integer with an optional sign; nothing else.
std::optional<int64_t> parseDecimal64(std::string_view s);

// Size of a regular file (links not followed) and its mtime in ms.
struct FileFacts {
  int64_t size = 0;
  int64_t mtimeMs = 0;
};
std::optional<FileFacts> regularFile(Env& env, const std::string& path);

// One reusable copy buffer per running chunk. Thread-safe. The first
// fullLeases copies running at once get kCopyBufSize each, any more get
// kSmallCopyBufSize: memory grows with the disk's share, not with the number
// of connections. The buffers are mapped pages of their own: kReleaseQuiet
// after the last copy ends, the idle ones hand their pages back, so a quiet
// program holds no copy memory.
class BufPool {
 public:
  class Lease {
   public:
    Lease(BufPool* pool, char* buf, size_t size) : pool_(pool), buf_(buf), size_(size) {}
    Lease(Lease&& o) noexcept : pool_(o.pool_), buf_(std::exchange(o.buf_, nullptr)), size_(o.size_) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (buf_) pool_->put(buf_, size_);
    }
    char* data() { return buf_; }
    size_t size() const { return size_; }

   private:
    BufPool* pool_;
    char* buf_;
    size_t size_;
  };

  explicit BufPool(size_t fullLeases = kFullLeases);
  BufPool(const BufPool&) = delete;
  BufPool& operator=(const BufPool&) = delete;
  ~BufPool();
  Lease get();
  // Idle buffers of both sizes.
  size_t idle() const;

  // 32 streams at disk speed each is more than any disk takes.
  static constexpr size_t kFullLeases = 32;

 private:
  struct Free {
    size_t size;
    std::vector<char*> bufs;
  };
  void put(char* buf, size_t size);
  void releaseIdle();
  Free& freeOf(size_t size) { return size == kCopyBufSize ? full_ : small_; }
  static constexpr size_t kKeepIdle = 8;  // of each size, beyond a browser's parallel uploads
  const size_t fullLeases_;
  mutable std::mutex mu_;
  Free full_{kCopyBufSize, {}};
  Free small_{kSmallCopyBufSize, {}};
  size_t leased_ = 0;
  size_t leasedFull_ = 0;
  const size_t releaser_;  // registered last, removed first
};

// The copy loop's result: bytes copied and at most one of the two errors.
struct CopyResult {
  int64_t copied = 0;
  std::optional<Error> readErr;
  std::optional<Error> writeErr;
};
struct WriteOutcome {
  size_t n = 0;
  std::optional<Error> err;
};
using ReadFn = std::function<Result<size_t>(char*, size_t)>;  // 0 = end of data
using WriteFn = std::function<WriteOutcome(const char*, size_t)>;
using ProgressFn = std::function<void(int64_t n, int64_t total)>;

using ReadyFn = std::function<bool()>;  // more data can be read without waiting

// Copies exactly count bytes; ending early is a read error. Reads gather in
// buf before each write; with `ready`, only while more data is waiting, so
// bytes that arrived are written before the next wait.
CopyResult copyN(const WriteFn& dst, const ReadFn& src, int64_t count, char* buf, size_t bufSize,
                 const ProgressFn& progress, const ReadyFn& ready = {});

// The per-file upload locks, by file key: one chunk of a file at a time, and
// a newer chunk cuts off the one still running. Thread-safe.
class UploadLocks {
 public:
  // Takes the key's lock after cutting off its current holder (abort runs
  // under this object's lock). The returned release must be called exactly
  // once.
  [[nodiscard]] std::function<void()> lock(const std::string& key, std::function<void()> abort);
  // Keys locked or waited for now.
  size_t size() const;

 private:
  struct keyLock {
    std::mutex mu;
    int refs = 0;
    std::function<void()> abort;  // cuts off the current holder's body read
  };
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<keyLock>> locks_;
};

// Uploads completed during this run: file key to the stored name. Thread-safe.
class DoneUploads {
 public:
  DoneUploads() = default;
  explicit DoneUploads(std::map<std::string, std::string> seed) : keys_(std::move(seed)) {}
  void record(const std::string& key, const std::string& name);
  // The stored name when the key is known and base/name is still a regular
  // file of exactly size bytes; a stale entry is removed.
  std::optional<std::string> name(Env& env, const std::string& base, const std::string& key, int64_t size);
  size_t size() const;
  bool has(const std::string& key) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> keys_;
};

// Moves the partial file to base/rel (a free " (n)" name when a different
// file is there), sets its time and flushes the folder before it returns.
// Returns the stored name relative to base. Holds names for choosing and
// taking the name only; the flushes run outside it. Every file call goes
// through env.
Result<std::string> finalize(Env& env, NameLock& names, const std::string& base, const std::string& rel,
                             const std::string& partial, int64_t size, int64_t mtimeMs);

}  // namespace talmora
