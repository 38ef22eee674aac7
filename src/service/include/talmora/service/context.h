#pragma once
// What the feature services of one Server share, and the one way each gets
// its dependencies: the folders, the settings, the PIN and session login, the
// last transfer progress and the transfers themselves, the console lines,
// the operating-system seam (whose clock is the program's one clock) and the
// desktop services from the platform factory. Built once by newServer and
// given to every service at construction; it outlives them all.
// Threading: Settings, Login, activity and AddedTimes keep their locks
// inside; lastActivity is atomic; the folders, port, hostname, platform and
// offerToDesk never change once newServer returns; the Env, the platform
// services and the console queue are safe from any thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "talmora/app/config.h"
#include "talmora/app/console.h"
#include "talmora/http/request.h"
#include "talmora/platform/factory.h"
#include "talmora/service/lockout.h"
#include "talmora/service/login.h"
#include "talmora/service/name_lock.h"
#include "talmora/service/recv/activity.h"
#include "talmora/service/recv/added_times.h"
#include "talmora/util/env.h"
#include "talmora/util/result.h"

namespace talmora {

// The program's settings: read, changed and saved under one lock, so two
// changes never save over each other, and what get() answers is what the
// settings file holds.
class Settings {
 public:
  Settings(Config cfg, Env& env) : cfg_(std::move(cfg)), env_(env) {}
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // A copy of the settings as they are now.
  Config get() const {
    std::lock_guard lk(mu_);
    return cfg_;
  }
  // Applies change to the settings and saves them to the settings file
  // through the Env. When the save fails the settings stay as they were and
  // the error is returned.
  Status change(const std::function<void(Config&)>& change) {
    std::lock_guard lk(mu_);
    Config next = cfg_;
    change(next);
    if (Status st = saveConfig(next, env_); !st) return st;
    cfg_ = std::move(next);
    return {};
  }

 private:
  mutable std::mutex mu_;
  Config cfg_;
  Env& env_;
};

struct ServiceContext {
  ServiceContext(Env& env, platform::ServicePlatform platform, const Config& cfg, std::string token)
      : env(env),
        platform(std::move(platform)),
        settings(cfg, env),
        login(cfg.PIN, std::move(token), env.clock()),
        transfers(env.clock()) {}
  ServiceContext(const ServiceContext&) = delete;
  ServiceContext& operator=(const ServiceContext&) = delete;

  Env& env;  // files, programs and the clock (env.clock())
  const platform::ServicePlatform platform;
  std::string dir;       // the save folder
  std::string tmp;       // partial uploads: dir/.talmora-transfer-temp
  std::string out;       // the outbox: dir/outboxName
  int port = 0;
  std::string hostname;  // empty when it cannot be read
  Settings settings;
  Login login;
  NameLock names;                         // final names in the save folder and the outbox
  std::atomic<int64_t> lastActivity{0};  // Unix ms of the last transfer progress
  activity transfers;                     // into the save folder; saved texts report here too
  AddedTimes outboxAdded;                 // host uploads that arrived in the outbox
  ConsoleQueue& console = consoleLines;
  // Offers shared paths to a connected desk app: the sending side's one call
  // into the desk, set by newServer to the desk service before any request.
  std::function<void(const std::vector<std::string>&)> offerToDesk;
};

}  // namespace talmora
