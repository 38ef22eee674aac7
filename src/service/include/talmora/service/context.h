#pragma once
// What the feature services of one Server share: the folders, the settings,
// the PIN and session login, the last transfer progress, the console lines,
// the operating-system seam and the clock. Built once by newServer and given
// to every service at construction; it outlives them all.
// Threading: Settings and Login keep their locks inside; lastActivity is
// atomic; the folders, port and hostname never change after newServer; the
// Env and the console queue are safe from any thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "talmora/app/config.h"
#include "talmora/app/console.h"
#include "talmora/http/request.h"
#include "talmora/service/login.h"
#include "talmora/service/name_lock.h"
#include "talmora/util/clock.h"
#include "talmora/util/env.h"

namespace talmora {

// The program's settings: read, changed and saved under one lock, so two
// changes never save over each other.
class Settings {
 public:
  Settings(config cfg, Env& env) : cfg_(std::move(cfg)), env_(env) {}
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // A copy of the settings as they are now.
  config get() const {
    std::lock_guard lk(mu_);
    return cfg_;
  }
  // Applies change to the settings and saves them to the settings file.
  void change(const std::function<void(config&)>& change) {
    std::lock_guard lk(mu_);
    change(cfg_);
    saveConfig(cfg_, env_);
  }

 private:
  mutable std::mutex mu_;
  config cfg_;
  Env& env_;
};

struct ServiceContext {
  ServiceContext(Env& env, Clock& clock, const config& cfg, std::string token)
      : env(env), clock(clock), settings(cfg, env), login(cfg.PIN, std::move(token), clock) {}
  ServiceContext(const ServiceContext&) = delete;
  ServiceContext& operator=(const ServiceContext&) = delete;

  Env& env;
  Clock& clock;
  std::string dir;       // the save folder
  std::string tmp;       // partial uploads: dir/.talmora-transfer-temp
  std::string out;       // the outbox: dir/outboxName
  int port = 0;
  std::string hostname;  // empty when it cannot be read
  Settings settings;
  Login login;
  NameLock names;                         // final names in the save folder and the outbox
  std::atomic<int64_t> lastActivity{0};  // Unix ms of the last transfer progress
  ConsoleQueue& console = consoleLines;
};

}  // namespace talmora
