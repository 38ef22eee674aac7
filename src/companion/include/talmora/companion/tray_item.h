#pragma once
// The companion's item in the desktop's panel: whether it is connected and
// to which PC, and Quit. Where there is no panel (no session bus, no
// watcher) it does nothing and says nothing. Thread-safe; the start, which
// may wait for the panel, runs on a thread of its own.
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "talmora/platform/tray.h"

namespace talmora::companion {

class TrayItem {
 public:
  // Offers the item with "waiting for PC"; quit is called (on a thread of
  // the tray's) when Quit is chosen, after the item has gone.
  TrayItem(const std::string& pcName, std::function<void()> quit);
  // Withdraws the item.
  ~TrayItem();
  TrayItem(const TrayItem&) = delete;
  TrayItem& operator=(const TrayItem&) = delete;

  void connected(const std::string& pcName);
  void waiting(const std::string& pcName);

 private:
  std::shared_ptr<platform::Tray> tray_;
  std::jthread starter_;
};

}  // namespace talmora::companion
