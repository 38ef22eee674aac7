#pragma once
// The pad's history and the rule that decides when a version goes into it:
// editing within a version adds nothing, replacing most of it archives the
// version it replaced. Not thread-safe: the store keeps it under its lock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "talmora/util/json.h"

namespace talmora {

inline constexpr size_t kTextHistMax = 10;  // history entries kept
// A pause longer than this starts a new editing burst.
inline constexpr std::chrono::seconds kTextBurstPause{2};

struct TextHistItem {
  std::string id;
  std::string text;
  std::string from;
  int64_t at = 0;
};

class TextHistory {  // the pad's history ("textHistory")
 public:
  // Applies the rule to a change from current to next (by from, at nowMs and
  // the monotonic now): archives the version it replaces, if any, and moves
  // the anchor.
  void change(const TextHistItem& current, std::string_view next, const std::string& from, int64_t nowMs,
              std::chrono::steady_clock::time_point now);
  // Puts a version at the front under a new ID; a blank text is ignored and
  // an older entry with the same text is dropped.
  void archive(std::string text, std::string from, int64_t at);
  // Whether s is what is left of the version archived last.
  bool isRemnant(std::string_view s) const;
  // Empties the history and forgets the version archived last; returns
  // whether there were entries.
  bool clear();

  // The entry with that ID, or nullptr.
  const TextHistItem* find(std::string_view id) const;
  const std::vector<TextHistItem>& items() const { return hist_; }
  // Newest first, {"at", "from", "id", "n", "preview"} each; no full texts.
  json toJSON() const;

 private:
  std::vector<TextHistItem> hist_;
  int64_t hid_ = 0;       // the last ID given out
  TextHistItem anchor_;   // what a replacement now would archive; no ID
  bool anchorSet_ = false;
  bool remnant_ = false;  // the anchor is a partly deleted copy of lastArch_
  std::string lastArch_;  // the version a replacement archived last
  std::chrono::steady_clock::time_point lastWrite_;
};

// First 640 bytes (whole characters), white space runs collapsed, trimmed,
// at most 160 characters plus "…".
std::string textPreview(std::string_view text);
// Number of Unicode code points of valid UTF-8.
size_t utf8Count(std::string_view s);

}  // namespace talmora
