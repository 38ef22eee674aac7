#include "talmora/service/text/shared_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "talmora/util/crypto.h"
#include "talmora/util/fs.h"
#include "talmora/util/utf.h"

namespace talmora {
namespace {

using namespace std::chrono_literals;

size_t commonPrefix(std::string_view a, std::string_view b, size_t limit) {
  size_t p = 0;
  while (p < limit && a[p] == b[p]) ++p;
  return p;
}

size_t commonSuffix(std::string_view a, std::string_view b, size_t limit) {
  size_t s = 0;
  while (s < limit && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
  return s;
}

// How much of the anchor survives in text, by shared prefix and suffix
// that never overlap; 1 for an empty anchor.
double similarity(std::string_view text, std::string_view anchor) {
  if (anchor.empty()) return 1;
  size_t n = std::min(text.size(), anchor.size());
  size_t p = commonPrefix(text, anchor, n);
  size_t s = commonSuffix(text, anchor, n - p);
  return static_cast<double>(p + s) / static_cast<double>(anchor.size());
}

json histJSON(const textHistItem& h) {
  json o = json::object();
  o["id"] = h.ID;
  o["from"] = h.From;
  o["at"] = h.At;
  o["n"] = utf8Count(h.Text);
  o["preview"] = textPreview(h.Text);
  return o;
}

// The content of the text file.
struct textPersist {
  std::string text, from;
  int64_t at = 0;
};

// The kept text, or nullopt when the file is missing or not of the form
// {"text": string, "from": string, "at": integer} with a usable text.
std::optional<textPersist> readKept(Env& env, const std::string& path) {
  // Escapes may inflate a 256 KiB text up to six times.
  auto raw = readFile(env, path, 8 * kTextMax);
  if (!raw) return std::nullopt;
  auto v = parseStrictJSON(*raw);
  if (!v || !v->is_object()) return std::nullopt;
  textPersist k;
  for (auto& [name, val] : v->items()) {
    if (val.is_null()) continue;
    if (name == "text") {
      if (!val.is_string()) return std::nullopt;
      k.text = val.get<std::string>();
    } else if (name == "from") {
      if (!val.is_string()) return std::nullopt;
      k.from = val.get<std::string>();
    } else if (name == "at") {
      if (!val.is_number_integer()) return std::nullopt;
      k.at = val.is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(val.get<uint64_t>(), INT64_MAX))
                                      : val.get<int64_t>();
    }
  }
  if (k.text.empty() || k.text.size() > kTextMax) return std::nullopt;
  return k;
}

}  // namespace

sharedText::sharedText(Clock& clock, Env& env) : clock_(clock), env_(env), epoch_(randomHex(8)) {}

void sharedText::removeFile(const std::string& path) {
  if (!env_.unlink(path)) (void)env_.rmdir(path);
}

void sharedText::initText(bool keep, std::string path) {
  {
    std::lock_guard rl(rlMu_);
    rl_.clear();
  }
  std::lock_guard lk(mu_);
  epoch_ = randomHex(8);
  ++version_;
  path_ = std::move(path);
  keep_ = keep;
  if (!keep) {
    removeFile(path_);
    return;
  }
  if (auto k = readKept(env_, path_)) {
    text_ = std::move(k->text);
    from_ = std::move(k->from);
    at_ = k->at;
    cid_.clear();
    rev_ = seq_ = 1;
  }
}

void sharedText::persist() {
  std::lock_guard save(saveMu_);
  bool keep;
  std::string text, from;
  int64_t at;
  {
    std::lock_guard lk(mu_);
    keep = keep_;
    text = text_;
    from = from_;
    at = at_;
  }
  if (path_.empty()) return;
  if (!keep || text.empty()) {
    removeFile(path_);
    return;
  }
  ordered_json p = ordered_json::object();
  p["text"] = std::move(text);
  p["from"] = std::move(from);
  p["at"] = at;
  std::string bytes = encodeJSON(p);
  bytes.pop_back();  // the file holds the bare object

  std::string dir = std::filesystem::path(path_).parent_path().string();
  if (!dir.empty()) (void)makeDirs(env_, dir, 0700);
  if (Status st = writeFileAtomic(env_, path_, bytes, 0600); !st && st.error().code == EISDIR) {
    // An empty folder in the way: clear it and try once more. Any other
    // failure keeps the file written last, the best copy there is.
    removeFile(path_);
    (void)writeFileAtomic(env_, path_, bytes, 0600);
  }
}

json sharedText::snapshot() const {
  std::lock_guard lk(mu_);
  return state();
}

std::shared_ptr<const std::string> sharedText::encodedSnapshot() {
  // Encoding happens outside mu_, once per state: the first reader after a
  // change builds it while the others wait here, not on mu_.
  std::lock_guard enc(encMu_);
  json snap;
  int64_t version;
  {
    std::lock_guard lk(mu_);
    if (encoded_ && encodedVersion_ == version_) return encoded_;
    snap = state();
    version = version_;
  }
  encoded_ = std::make_shared<const std::string>(encodeJSON(snap));
  encodedVersion_ = version;
  return encoded_;
}

json sharedText::state() const {
  json hist = json::array();
  for (const auto& h : hist_) hist.push_back(histJSON(h));
  json o = json::object();
  o["epoch"] = epoch_;
  o["rev"] = rev_;
  o["seq"] = seq_;
  o["text"] = text_;
  o["from"] = from_;
  o["cid"] = cid_;
  o["at"] = at_;
  o["keep"] = keep_;
  o["max"] = kTextMax;
  o["hist"] = std::move(hist);
  return o;
}

textSetResult sharedText::set(std::string_view textIn, int64_t base, std::string_view epoch, std::string from,
                              std::string cid, std::string_view restore) {
  std::unique_lock lk(mu_);
  std::string text(textIn);
  if (!restore.empty()) {
    auto it = std::find_if(hist_.begin(), hist_.end(), [&](const textHistItem& h) { return h.ID == restore; });
    if (it == hist_.end()) return {state(), false, Error{"no such history item", "text_no_hist"}};
    text = it->Text;
  }
  // Before the revision check, so repeating the current text never conflicts.
  if (text == text_) return {state(), false, {}};
  if (epoch != epoch_ || base != rev_) return {state(), true, {}};

  auto now = clock_.steadyNow();
  int64_t nowMs = clock_.nowMs();
  // A pause starts a new editing burst; within a burst the anchor stays.
  if (!anchorSet_ || now - lastWrite_ > 2s) {
    anchor_ = textHistItem{"", text_, from_, at_};
    anchorSet_ = true;
    remnant_ = isRemnantLocked(text_);
  }
  if (similarity(text, anchor_.Text) < 0.5) {
    if (!remnant_ && !isBlank(anchor_.Text)) {
      archiveLocked(anchor_.Text, anchor_.From, anchor_.At);
      lastArch_ = anchor_.Text;
    }
    remnant_ = isRemnantLocked(text);
    anchor_ = textHistItem{"", text, from, nowMs};
  } else if (text.size() >= anchor_.Text.size()) {
    // A shortening edit keeps the anchor at the longer version.
    remnant_ = isRemnantLocked(text);
    anchor_ = textHistItem{"", text, from, nowMs};
  }
  lastWrite_ = now;
  text_ = std::move(text);
  from_ = std::move(from);
  cid_ = std::move(cid);
  at_ = nowMs;
  ++rev_;
  Wake w = fireLocked();
  json snap = state();
  lk.unlock();
  wake(w);
  return {std::move(snap), false, {}};
}

void sharedText::archive(std::string_view, std::string text, std::string from, int64_t at) {
  std::lock_guard lk(mu_);
  archiveLocked(std::move(text), std::move(from), at);
}

void sharedText::archiveLocked(std::string text, std::string from, int64_t at) {
  if (isBlank(text)) return;
  auto same = std::find_if(hist_.begin(), hist_.end(), [&](const textHistItem& h) { return h.Text == text; });
  if (same != hist_.end()) hist_.erase(same);
  ++hid_;
  ++version_;
  hist_.insert(hist_.begin(), textHistItem{std::to_string(hid_), std::move(text), std::move(from), at});
  if (hist_.size() > kTextHistMax) hist_.resize(kTextHistMax);
}

bool sharedText::isRemnant(std::string_view s) const {
  std::lock_guard lk(mu_);
  return isRemnantLocked(s);
}

bool sharedText::isRemnantLocked(std::string_view s) const {
  if (s.empty() || s.size() >= lastArch_.size()) return false;
  size_t p = commonPrefix(s, lastArch_, s.size());
  size_t sfx = commonSuffix(s, lastArch_, s.size() - p);
  return static_cast<double>(p + sfx) / static_cast<double>(s.size()) >= 0.5;
}

sharedText::Wake sharedText::fireLocked() {
  ++seq_;
  ++version_;
  Wake w;
  w.swap(notify_);
  return w;
}

// Outside mu_, so woken waiters do not queue behind the notifier; the
// shared pointers keep each signal alive even if its waiter has left.
void sharedText::wake(Wake& w) {
  for (auto& s : w) s->notify();
}

json sharedText::clearHistory() {
  std::unique_lock lk(mu_);
  Wake w;
  if (!hist_.empty()) {
    hist_.clear();
    w = fireLocked();
  }
  lastArch_.clear();
  remnant_ = false;
  json snap = state();
  lk.unlock();
  wake(w);
  return snap;
}

json sharedText::setKeep(bool on) {
  std::unique_lock lk(mu_);
  Wake w;
  if (on != keep_) {
    keep_ = on;
    w = fireLocked();
  }
  json snap = state();
  lk.unlock();
  wake(w);
  return snap;
}

bool sharedText::allow(const std::string& key, double cost) {
  std::lock_guard lk(rlMu_);
  auto now = clock_.steadyNow();
  auto it = rl_.find(key);
  if (it == rl_.end()) {
    if (rl_.size() > 1024) std::erase_if(rl_, [&](const auto& kv) { return now - kv.second.last > 60s; });
    it = rl_.emplace(key, textBucket{kTextBurst, now}).first;
  }
  textBucket& b = it->second;
  double secs = std::chrono::duration<double>(now - b.last).count();
  if (secs > 0) b.tokens = std::min(kTextBurst, b.tokens + kTextRefillPerSec * secs);
  b.last = now;
  if (cost > b.tokens) return false;
  b.tokens -= cost;
  return true;
}

bool sharedText::registerWaiter(int64_t seq, std::string_view epoch, std::shared_ptr<http::Signal> s) {
  std::lock_guard lk(mu_);
  if (seq != seq_ || epoch != epoch_ || waiters_ >= kTextMaxWaiters) return false;
  ++waiters_;
  notify_.push_back(std::move(s));
  return true;
}

void sharedText::unregisterWaiter(const std::shared_ptr<http::Signal>& s) {
  std::lock_guard lk(mu_);
  --waiters_;
  std::erase(notify_, s);
}

std::string sharedText::text() const { return locked(&sharedText::text_); }
std::string sharedText::epoch() const { return locked(&sharedText::epoch_); }
int64_t sharedText::rev() const { return locked(&sharedText::rev_); }
int64_t sharedText::seq() const { return locked(&sharedText::seq_); }
bool sharedText::keep() const { return locked(&sharedText::keep_); }
int sharedText::waiters() const { return locked(&sharedText::waiters_); }
std::vector<textHistItem> sharedText::history() const { return locked(&sharedText::hist_); }

size_t utf8Count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string textPreview(std::string_view text) {
  constexpr size_t kCut = 640, kChars = 160;
  if (text.size() > kCut) {
    size_t cut = kCut;
    // Back up to the start of the character the cut falls in; keep it only
    // when it ends exactly at the cut.
    size_t start = cut;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (start < cut) {
      size_t i = start;
      (void)nextCodePoint(text, i);
      cut = i <= kCut ? i : start;
    }
    text = text.substr(0, cut);
  }
  std::string out;
  out.reserve(text.size());
  bool pendingSpace = false;
  size_t chars = 0;
  bool cutShort = false;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    char32_t cp = nextCodePoint(text, i);
    if (isUnicodeSpace(cp)) {
      pendingSpace = true;
      continue;
    }
    size_t need = pendingSpace && !out.empty() ? 2 : 1;
    if (chars + need > kChars) {
      cutShort = true;
      if (chars < kChars) {
        // Room for the space only: it becomes the 160th character.
        out += ' ';
        ++chars;
      }
      break;
    }
    if (pendingSpace && !out.empty()) {
      out += ' ';
      ++chars;
    }
    pendingSpace = false;
    out.append(text.substr(start, i - start));
    ++chars;
  }
  if (cutShort) out += "\xE2\x80\xA6";
  return out;
}

std::string deviceKind(std::string_view ua) {
  auto has = [&](std::string_view w) { return ua.find(w) != std::string_view::npos; };
  if (has("iPhone")) return "iPhone";
  if (has("iPad")) return "iPad";
  if (has("Android")) return "Android";
  if (has("Macintosh") || has("Mac OS X")) return "Mac";
  if (has("Windows")) return "Windows";
  if (has("CrOS")) return "Chromebook";
  if (has("Linux")) return "Linux";
  return "";
}

std::string cleanCID(std::string_view s) {
  s = s.substr(0, std::min<size_t>(s.size(), 32));
  std::string out;
  for (char c : s)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  return out;
}

std::string textFrom(bool host, std::string_view hostname, std::string_view ip, std::string_view userAgent) {
  if (host) return hostname.empty() ? "Windows" : std::string(hostname);
  std::string kind = deviceKind(userAgent);
  return kind.empty() ? std::string(ip) : kind + " \xC2\xB7 " + std::string(ip);
}

std::string textRLKey(bool host, std::string_view ip) { return host ? "host" : std::string(ip); }

}  // namespace talmora
