#pragma once
// The Windows clipboard as the shared desk's clipboard: text as
// CF_UNICODETEXT, images under the registered format "PNG" (and as DIBs
// where this build converts them), changes reported by a message-only
// window's listener on a thread of its own. Thread-safe. Only in the
// Windows build.
#include <memory>

#include "talmora/desk/clipboard.h"
#include "talmora/util/result.h"

namespace talmora::platform {

class Win32Clipboard final : public desk::Clipboard {
 public:
  // Largest content read; longer ones come back cut to kReadCap bytes, which
  // is one over the sharing limit, so the caller still sees them as too big.
  static constexpr size_t kReadCap = 33'554'432 + 1;

  // Registers the "PNG" format; images then travel under it.
  static Result<std::shared_ptr<Win32Clipboard>> open();
  // Ends the listener and waits for the reports running.
  ~Win32Clipboard() override;

  // "PNG", then a DIB made PNG, then text; nullopt when the clipboard stays
  // busy, holds none of them or only empty ones.
  std::optional<desk::ClipData> Read() override;
  // The first call starts the listener; each change (our own writes too) is
  // then reported on a new thread. A null cb ends the reports and waits for
  // those running (so never from inside one).
  void Watch(std::function<void()> cb) override;
  // Replaces the clipboard's content: text (refused with a NUL byte, the
  // clipboard then left empty), or an image as "PNG" and a 24-bit DIB.
  // Fails with desk::error::clipboard_busy when the clipboard cannot be
  // opened.
  Status Write(const desk::ClipData& d) override;

  // Whether the listener's window is watching (for tests).
  bool listening() const;

  Win32Clipboard(const Win32Clipboard&) = delete;
  Win32Clipboard& operator=(const Win32Clipboard&) = delete;

 private:
  struct Impl;
  explicit Win32Clipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace talmora::platform
