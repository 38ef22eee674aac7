#pragma once
// The backends chosen where the desktop offers nothing (no display, no
// session bus, a build without them): each does nothing harmlessly and says
// so where the caller can tell. Thread-safe. The null injection is
// desk::NullBackend.
#include <memory>
#include <optional>

#include "talmora/desk/clipboard.h"
#include "talmora/platform/desk_input.h"
#include "talmora/platform/inhibitor.h"
#include "talmora/platform/notifier.h"
#include "talmora/platform/opener.h"
#include "talmora/platform/tray.h"

namespace talmora::platform {

// A capture that never reports anything.
class NullCapture final : public DeskCapturer {
 public:
  void SetEngine(desk::Engine*) override {}
  void SetSink(std::shared_ptr<InputSink>) override {}
  Status Start() override { return {}; }
  void Stop() override {}
};

// A clipboard that holds nothing and refuses writes.
class NullClipboard final : public desk::Clipboard {
 public:
  std::optional<desk::ClipData> Read() override { return std::nullopt; }
  void Watch(std::function<void()>) override {}
  Status Write(const desk::ClipData&) override;
};

// No icon: start answers false at once.
class NullTray final : public Tray {
 public:
  bool start(TrayHooks, const std::string&) override { return false; }
  void stop() override {}
  void setStatus(const std::string&) override {}
};

// Every notification is refused (callers drop it).
class NullNotifier final : public Notifier {
 public:
  Status notify(Notification) override;
};

// Never holds: the computer may sleep as it would without the program.
class NullInhibitor final : public Inhibitor {
 public:
  Status hold() override;
  void release() override {}
  bool held() const override { return false; }
};

// Opens nothing; both calls fail.
class NullOpener final : public Opener {
 public:
  Status openFolder(const std::string&) override;
  Status openBrowser(const std::string&) override;
};

}  // namespace talmora::platform
