#pragma once
// The update feature's service: it owns the Updater (the update state and its
// background tasks) and answers the update routes: the state, check,
// download, cancel, install from a package and install with restart, all for
// the host only. Thread-safe: each handler runs on its own request thread and
// reaches the update state only through the Updater's lock; the exit after an
// install runs on a thread the service owns. stop() or the destructor ends
// every task of the feature.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "talmora/http/request.h"
#include "talmora/http/response.h"
#include "talmora/http/router.h"
#include "talmora/service/context.h"
#include "talmora/update/updater.h"
#include "talmora/util/env.h"
#include "talmora/util/json.h"
#include "talmora/util/result.h"

namespace talmora {

struct UpdateServiceOptions {
  update::UpdaterOptions updater;  // its log, when empty, is `log`
  // Console lines, controls already escaped (escapeControls); must not
  // block. The context's console lines when empty.
  std::function<void(std::string)> log;
  // Ends the process after an install; the default exits with status 0.
  std::function<void()> exitProcess;
  std::chrono::milliseconds exitDelay{700};   // lets the install answer arrive
  std::chrono::milliseconds cancelWait{200};  // at most, for a cancelled download to settle
};

class UpdateService {
 public:
  // The context's Env carries the update's files, programs, clock and
  // pauses; the restart starts the new version on the context's port.
  UpdateService(ServiceContext& ctx, UpdateServiceOptions opts);
  ~UpdateService();  // stop()
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // Starts the clean-up and the check schedule in the background (start-up).
  void start();
  // Ends the Updater's tasks and an exit still waiting for its moment;
  // returns when their threads have ended.
  void stop();

  update::Updater& updater() { return updater_; }

  // The state answer: current, phase, done, total, checked, err, auto and,
  // while a newer version is known, update.
  ordered_json updateState();

  // The six routes, all for the host only (all but the state also post).
  void handleState(http::Request& req, http::Response& res);
  void handleCheck(http::Request& req, http::Response& res);
  void handleDownload(http::Request& req, http::Response& res);
  void handleCancel(http::Request& req, http::Response& res);
  void handleFile(http::Request& req, http::Response& res);
  void handleInstall(http::Request& req, http::Response& res);

 private:
  void log(const std::string& line) const;

  ServiceContext& ctx_;
  UpdateServiceOptions opts_;
  update::Updater updater_;
  std::mutex exitMu_;  // guards exit_
  std::jthread exit_;  // the exit after an install, once
};

// The update error answer: 500 {"error": its text, "code": its code}.
void updErrOut(http::Response& res, const Error& e);

}  // namespace talmora
