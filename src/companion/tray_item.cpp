#include "talmora/companion/tray_item.h"

#include "talmora/platform/factory.h"

namespace talmora::companion {

TrayItem::TrayItem(const std::string& pcName, std::function<void()> quit) {
  // No panel is normal on many desktops: the null tray then.
  tray_ = platform::newTray().service;
  waiting(pcName);
  platform::TrayHooks hooks;
  hooks.Quit = std::move(quit);
  hooks.RuMenu = [] { return false; };  // the companion speaks English
  starter_ = std::jthread([tray = tray_, hooks = std::move(hooks)]() mutable {
    (void)tray->start(std::move(hooks), "Talmora Transfer companion");
  });
}

TrayItem::~TrayItem() {
  if (starter_.joinable()) starter_.join();
  tray_->stop();
}

void TrayItem::connected(const std::string& pcName) { tray_->setStatus("Talmora Transfer: connected to " + pcName); }

void TrayItem::waiting(const std::string& pcName) {
  tray_->setStatus("Talmora Transfer: not connected, waiting for " + pcName);
}

}  // namespace talmora::companion
