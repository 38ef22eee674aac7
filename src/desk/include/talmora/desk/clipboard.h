#pragma once
// The local clipboard as the clipboard sync sees it, and an in-memory one for
// tests and the stand-in responder. Implementations are thread-safe; a watch
// callback may run on any thread and several may run at once.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "talmora/desk/errors.h"
#include "talmora/desk/task_group.h"
#include "talmora/util/result.h"

namespace talmora::desk {

inline constexpr uint8_t kClipText = 1;   // UTF-8 bytes
inline constexpr uint8_t kClipImage = 2;  // a PNG file

struct ClipData {
  uint8_t Format = 0;
  std::string Bytes;
  friend bool operator==(const ClipData&, const ClipData&) = default;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The current content; nullopt when nothing readable is there.
  virtual std::optional<ClipData> Read() = 0;
  // Calls cb after every change of the clipboard, also those Write causes.
  virtual void Watch(std::function<void()> cb) = 0;
  virtual Status Write(const ClipData& d) = 0;
};

// A clipboard in memory. Every change (a local copy through set(), or Write)
// is reported to the watcher, on a thread of its own that the clipboard owns
// unless inline reports were chosen. Write fails with error::clipboard_busy while failWrites is on.
class MemClipboard final : public Clipboard {
 public:
  explicit MemClipboard(bool inlineReports = false) : inline_(inlineReports) {}
  // Waits for reports still running.
  ~MemClipboard() override;

  std::optional<ClipData> Read() override;
  void Watch(std::function<void()> cb) override;
  Status Write(const ClipData& d) override;

  // A local copy.
  void set(ClipData d);
  void setFailWrites(bool on);
  // Called after each successful Write with the content written.
  void setOnWrite(std::function<void(const ClipData&)> f);
  std::vector<ClipData> writes() const;
  int watchers() const;
  // Waits until no report is running.
  void drain();

 private:
  void changed();

  const bool inline_;
  mutable std::mutex mu_;
  std::optional<ClipData> content_;
  std::vector<std::function<void()>> watch_;
  std::vector<ClipData> writes_;
  std::function<void(const ClipData&)> onWrite_;
  bool failWrites_ = false;
  TaskGroup reports_;  // last: joined before the rest goes
};

}  // namespace talmora::desk
