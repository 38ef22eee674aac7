#pragma once
// The CLIPBOARD selection of an X display as the shared desk's clipboard:
// an owner thread with its own connection serves our content (INCR for large
// ones) and reports owner changes through XFixes; reads use a second
// connection. Thread-safe. Only built with TALMORA_WITH_X11.
#include <memory>
#include <string>

#include "talmora/desk/clipboard.h"
#include "talmora/util/result.h"

namespace talmora::platform {

class X11Clipboard final : public desk::Clipboard {
 public:
  // Largest content read; longer ones come back cut to kReadCap bytes, which
  // is one over the sharing limit, so the caller still sees them as too big.
  static constexpr size_t kReadCap = 33'554'432 + 1;

  // display "" means $DISPLAY. Fails when it cannot be opened or lacks XFIXES.
  static Result<std::shared_ptr<X11Clipboard>> open(const std::string& display = "");
  ~X11Clipboard() override;

  // image/png, then image/bmp (through dibToPNG), then text; our own content
  // straight from memory while we own the selection.
  std::optional<desk::ClipData> Read() override;
  // Each change of the selection owner, our own writes included, is reported
  // on a new thread. A null cb ends the reports and waits for those running
  // (so never from inside one); the destructor does the same.
  void Watch(std::function<void()> cb) override;
  // Takes the selection. Text is offered as UTF8_STRING, text/plain;charset=utf-8,
  // TEXT and STRING; an image as image/png and image/bmp. Text with a NUL
  // byte is refused.
  Status Write(const desk::ClipData& d) override;

  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

 private:
  struct Impl;
  explicit X11Clipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace talmora::platform
