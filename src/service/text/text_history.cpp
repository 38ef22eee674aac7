#include "talmora/service/text/text_history.h"

#include <algorithm>

#include "talmora/util/utf.h"

namespace talmora {
namespace {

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

}  // namespace

void TextHistory::change(const TextHistItem& current, std::string_view next, const std::string& from, int64_t nowMs,
                         std::chrono::steady_clock::time_point now) {
  // A pause starts a new editing burst; within a burst the anchor stays.
  if (!anchorSet_ || now - lastWrite_ > kTextBurstPause) {
    anchor_ = TextHistItem{"", current.text, current.from, current.at};
    anchorSet_ = true;
    remnant_ = isRemnant(current.text);
  }
  if (similarity(next, anchor_.text) < 0.5) {
    if (!remnant_ && !isBlank(anchor_.text)) {
      archive(anchor_.text, anchor_.from, anchor_.at);
      lastArch_ = anchor_.text;
    }
    remnant_ = isRemnant(next);
    anchor_ = TextHistItem{"", std::string(next), from, nowMs};
  } else if (next.size() >= anchor_.text.size()) {
    // A shortening edit keeps the anchor at the longer version.
    remnant_ = isRemnant(next);
    anchor_ = TextHistItem{"", std::string(next), from, nowMs};
  }
  lastWrite_ = now;
}

void TextHistory::archive(std::string text, std::string from, int64_t at) {
  if (isBlank(text)) return;
  auto same = std::find_if(hist_.begin(), hist_.end(), [&](const TextHistItem& h) { return h.text == text; });
  if (same != hist_.end()) hist_.erase(same);
  ++hid_;
  hist_.insert(hist_.begin(), TextHistItem{std::to_string(hid_), std::move(text), std::move(from), at});
  if (hist_.size() > kTextHistMax) hist_.resize(kTextHistMax);
}

bool TextHistory::isRemnant(std::string_view s) const {
  if (s.empty() || s.size() >= lastArch_.size()) return false;
  size_t p = commonPrefix(s, lastArch_, s.size());
  size_t sfx = commonSuffix(s, lastArch_, s.size() - p);
  return static_cast<double>(p + sfx) / static_cast<double>(s.size()) >= 0.5;
}

bool TextHistory::clear() {
  bool had = !hist_.empty();
  hist_.clear();
  lastArch_.clear();
  remnant_ = false;
  return had;
}

const TextHistItem* TextHistory::find(std::string_view id) const {
  auto it = std::find_if(hist_.begin(), hist_.end(), [&](const TextHistItem& h) { return h.id == id; });
  return it == hist_.end() ? nullptr : &*it;
}

json TextHistory::toJSON() const {
  json hist = json::array();
  for (const auto& h : hist_) {
    json o = json::object();
    o["id"] = h.id;
    o["from"] = h.from;
    o["at"] = h.at;
    o["n"] = utf8Count(h.text);
    o["preview"] = textPreview(h.text);
    hist.push_back(std::move(o));
  }
  return hist;
}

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

}  // namespace talmora
