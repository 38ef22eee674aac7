#include "talmora/service/recv/upload.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>

#include "talmora/service/recv/unique_path.h"
#include "talmora/util/crypto.h"
#include "talmora/util/fs.h"
#include "talmora/util/memory_release.h"
#include "talmora/util/paths.h"
#include "talmora/util/utf.h"

namespace talmora {

std::string fileKey(std::string_view keyPath, int64_t size, int64_t mtimeMs) {
  std::string msg(keyPath);
  msg.push_back('\0');
  msg += std::to_string(size);
  msg.push_back('\0');
  msg += std::to_string(mtimeMs);
  auto d = sha256(msg);
  return toHex(std::string_view(reinterpret_cast<const char*>(d.data()), 16));
}

namespace {
// Case-insensitive comparison of whole names in any script (outbox names
// are user settings), by simple per-code-point folding.
std::u32string foldCase(std::string_view s) {
  static locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    char32_t c = nextCodePoint(s, i);
    if (loc) c = static_cast<char32_t>(::towlower_l(::towupper_l(static_cast<wint_t>(c), loc), loc));
    out.push_back(c);
  }
  return out;
}
}  // namespace

bool sameFileTime(int64_t haveMs, int64_t wantMs) {
  // Client times can be anything; the difference must not overflow.
  __int128 d = static_cast<__int128>(haveMs) - wantMs;
  return d >= -kSameFileSlackMs && d <= kSameFileSlackMs;
}

std::string partialName(const std::string& key) { return key + ".part"; }

namespace {
// Room a numbered name needs beyond its folder: "/", one character of the
// stem and the longest " (n)" that uniquePath tries.
constexpr size_t kNumberedNameRoom = 1 + 4 + std::char_traits<char>::length(" (100000)");
static_assert(kUniquePathTries <= 100000);
constexpr size_t kPartialNameBytes = 32 + std::char_traits<char>::length(".part");

// Components are already within kMaxNameBytes (cleanComponent); what is left
// is the length of the whole paths.
bool fitsOnDisk(const std::string& base, const std::string& rel, const std::string& tmp) {
  size_t slash = rel.rfind('/');
  size_t folder = base.size() + (slash == std::string::npos ? 0 : 1 + slash);
  return base.size() + 1 + rel.size() <= kMaxPathBytes && folder + kNumberedNameRoom <= kMaxPathBytes &&
         (tmp.empty() || tmp.size() + 1 + kPartialNameBytes <= kMaxPathBytes);
}
}  // namespace

Result<std::string> dest::rel(std::string_view path) const {
  auto r = cleanRel(path);
  if (!r) {
    Error e = r.error();
    if (e.key != "bad_path" && e.key != "empty_name" && e.key != "too_deep") e.key = "bad_path";
    return e;
  }
  std::string out = std::move(r.value());
  if (!outbox && !outboxName.empty()) {
    size_t slash = out.find('/');
    std::string_view first = std::string_view(out).substr(0, slash);
    bool same = equalFoldASCII(first, outboxName) || foldCase(first) == foldCase(outboxName);
    if (same) out.insert(0, "_");
  }
  if (!fitsOnDisk(base, out, tmp)) return Error{"path_too_long", "path_too_long", ENAMETOOLONG};
  return out;
}

ordered_json toJSON(const planResult& r) {
  ordered_json j = ordered_json::object();
  j["o"] = r.o;
  if (r.skip) j["skip"] = true;
  if (!r.err.empty()) j["err"] = r.err;
  if (!r.code.empty()) j["code"] = r.code;
  return j;
}

namespace {
bool readInt64(const ordered_json& v, int64_t& out) {
  if (v.is_null()) {
    out = 0;
    return true;
  }
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
    return true;
  }
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  return false;
}
}  // namespace

Result<std::vector<planItem>> parsePlanItems(std::string_view body) {
  Error bad{"invalid request", "bad_request"};
  auto doc = parseOrderedJSON(body);
  if (!doc || !doc->is_array()) return bad;
  if (doc->size() > kMaxPlanItems) return Error{"too many files in one request", "list_too_big"};
  std::vector<planItem> items;
  items.reserve(doc->size());
  for (const auto& el : *doc) {
    planItem it;
    if (el.is_null()) {
      items.push_back(it);
      continue;
    }
    if (!el.is_object()) return bad;
    for (auto f = el.begin(); f != el.end(); ++f) {
      const auto& v = f.value();
      if (f.key() == "p") {
        if (v.is_string()) it.p = v.get<std::string>();
        else if (!v.is_null()) return bad;
      } else if (f.key() == "s") {
        if (!readInt64(v, it.s)) return bad;
      } else if (f.key() == "m") {
        if (!readInt64(v, it.m)) return bad;
      }
    }
    items.push_back(std::move(it));
  }
  return items;
}

std::optional<int64_t> parseDecimal64(std::string_view s) {
  bool plus = !s.empty() && s[0] == '+';
  if (plus) s.remove_prefix(1);
  // One sign at most: from_chars would still take the "-" of "+-1".
  if (s.empty() || s[0] == '+' || (plus && s[0] == '-')) return std::nullopt;
  if (s[0] == '-' && s.size() == 1) return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<FileFacts> regularFile(Env& env, const std::string& path) {
  auto info = env.lstat(path);
  if (!info || info->type != FileType::regular) return std::nullopt;
  FileFacts f;
  f.size = info->size;
  f.mtimeMs = info->mtimeMs;
  return f;
}

BufPool::BufPool(size_t fullLeases)
    : fullLeases_(fullLeases), releaser_(addReleaser([this] { releaseIdle(); })) {}

BufPool::~BufPool() {
  removeReleaser(releaser_);
  for (const Free* f : {&full_, &small_})
    for (char* b : f->bufs) ::munmap(b, f->size);
}

void BufPool::releaseIdle() {
  // Under the lock: a copy that starts now must not have its buffer's pages
  // dropped under it.
  std::lock_guard lk(mu_);
  if (leased_ != 0) return;
  for (const Free* f : {&full_, &small_})
    for (char* b : f->bufs) ::madvise(b, f->size, MADV_DONTNEED);
}

BufPool::Lease BufPool::get() {
  size_t size;
  {
    std::lock_guard lk(mu_);
    size = leasedFull_ < fullLeases_ ? kCopyBufSize : kSmallCopyBufSize;
    ++leased_;
    if (size == kCopyBufSize) ++leasedFull_;
    Free& f = freeOf(size);
    if (!f.bufs.empty()) {
      char* b = f.bufs.back();
      f.bufs.pop_back();
      return Lease(this, b, size);
    }
  }
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    std::lock_guard lk(mu_);
    --leased_;
    if (size == kCopyBufSize) --leasedFull_;
    throw std::bad_alloc();  // as new[] would
  }
  return Lease(this, static_cast<char*>(p), size);
}

void BufPool::put(char* buf, size_t size) {
  bool last;
  {
    std::lock_guard lk(mu_);
    --leased_;
    if (size == kCopyBufSize) --leasedFull_;
    Free& f = freeOf(size);
    if (f.bufs.size() < kKeepIdle) {
      f.bufs.push_back(buf);
      buf = nullptr;
    }
    last = leased_ == 0;
  }
  if (buf) ::munmap(buf, size);
  // The last running copy ended: once the program has been quiet a while,
  // the idle buffers keep their mappings but give their pages back, and the
  // connections' own memory goes back from the allocator's arenas.
  if (last) releaseMemorySoon();
}

size_t BufPool::idle() const {
  std::lock_guard lk(mu_);
  return full_.bufs.size() + small_.bufs.size();
}

CopyResult copyN(const WriteFn& dst, const ReadFn& src, int64_t count, char* buf, size_t bufSize,
                 const ProgressFn& progress, const ReadyFn& ready) {
  CopyResult res;
  bool ended = false;
  while (res.copied < count && !ended && !res.readErr) {
    // Gather before writing: socket reads come in small pieces, and one large
    // write per buffer costs the disk and the tracker far less.
    size_t want = static_cast<size_t>(std::min<int64_t>(count - res.copied, static_cast<int64_t>(bufSize)));
    size_t have = 0;
    while (have < want && (have == 0 || !ready || ready())) {
      auto r = src(buf + have, want - have);
      if (!r) {
        res.readErr = r.error();
        break;
      }
      if (*r == 0) {
        ended = true;
        break;
      }
      have += *r;
    }
    // Whatever arrived is written even when the read failed, so a resumed
    // upload loses nothing that reached us.
    if (have == 0) break;
    WriteOutcome w = dst(buf, have);
    res.copied += static_cast<int64_t>(w.n);
    if (w.n > 0 && progress) progress(static_cast<int64_t>(w.n), res.copied);
    if (w.err) {
      res.writeErr = w.err;
      return res;
    }
    if (w.n < have) {
      res.writeErr = Error{"short write"};
      return res;
    }
  }
  if (res.copied >= count) {
    res.readErr.reset();
    return res;
  }
  if (ended) res.readErr = Error{"unexpected EOF"};
  return res;
}

std::function<void()> UploadLocks::lock(const std::string& key, std::function<void()> abort) {
  std::shared_ptr<keyLock> kl;
  {
    std::lock_guard lk(mu_);
    auto& slot = locks_[key];
    if (!slot) slot = std::make_shared<keyLock>();
    kl = slot;
    kl->refs++;
    if (kl->abort) kl->abort();
  }
  kl->mu.lock();
  {
    std::lock_guard lk(mu_);
    kl->abort = std::move(abort);
  }
  return [this, key, kl] {
    {
      std::lock_guard lk(mu_);
      kl->abort = nullptr;
      if (--kl->refs == 0) locks_.erase(key);
    }
    kl->mu.unlock();
  };
}

size_t UploadLocks::size() const {
  std::lock_guard lk(mu_);
  return locks_.size();
}

void DoneUploads::record(const std::string& key, const std::string& name) {
  std::lock_guard lk(mu_);
  keys_[key] = name;
}

std::optional<std::string> DoneUploads::name(Env& env, const std::string& base, const std::string& key, int64_t size) {
  std::lock_guard lk(mu_);
  auto it = keys_.find(key);
  if (it == keys_.end()) return std::nullopt;
  auto f = regularFile(env, base + "/" + it->second);
  if (f && f->size == size) return it->second;
  keys_.erase(it);
  return std::nullopt;
}

size_t DoneUploads::size() const {
  std::lock_guard lk(mu_);
  return keys_.size();
}

bool DoneUploads::has(const std::string& key) const {
  std::lock_guard lk(mu_);
  return keys_.count(key) != 0;
}

namespace {
std::string parentOf(const std::string& p) {
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}
}  // namespace

Result<std::string> finalize(Env& env, NameLock& names, const std::string& base, const std::string& rel,
                             const std::string& partial, int64_t size, int64_t mtimeMs) {
  // Nobody else sees the partial yet, so its time needs no lock.
  if (mtimeMs > 0) (void)env.setTimes(partial, mtimeMs, mtimeMs, false);
  const std::string folder = parentOf(base + "/" + rel);
  // Folders we create must be flushed into their parents too, or a crash
  // could lose the whole new branch with the file in it.
  std::vector<std::string> created;
  bool already = false;
  // Choosing a free name and taking it must be one step; the flushes below
  // need no lock, so completions only queue for the naming.
  Result<std::string> named = names.hold([&]() -> Result<std::string> {
    std::string target = base + "/" + rel;
    auto have = env.stat(folder);
    bool haveFolder = have && have->type == FileType::directory;
    for (std::string f = folder; !haveFolder && f.size() > base.size(); f = parentOf(f)) {
      if (env.lstat(f)) break;
      created.push_back(f);
    }
    if (!haveFolder) {
      if (auto s = makeDirs(env, folder, 0755); !s) return s.error();
    }
    if (auto there = env.lstat(target)) {
      if (there->type == FileType::regular && there->size == size && sameFileTime(there->mtimeMs, mtimeMs)) {
        (void)env.unlink(partial);
        already = true;
        return target;
      }
      auto u = uniquePath(env, target);
      if (!u) return u.error();
      target = std::move(u.value());
    }
    if (Status r = env.rename(partial, target); !r) {
      return Error::fromErrno("rename " + partial + " " + target, r.error().code);
    }
    return target;
  });
  if (!named) return named.error();
  if (already) return rel;
  const std::string& target = *named;
  // The rename is only durable once the folder is, and the caller answers
  // only after this returns; a failed flush is not worth undoing a
  // completed file for.
  (void)syncDir(env, folder);
  for (const auto& c : created) (void)syncDir(env, parentOf(c));

  if (target.size() > base.size() + 1 && target.compare(0, base.size() + 1, base + "/") == 0) {
    return target.substr(base.size() + 1);
  }
  return rel;
}

}  // namespace talmora
