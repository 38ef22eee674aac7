#pragma once
// The update feature's HTTP side: the state answer, check, download, cancel,
// install from a package and install with restart, all for the host only.
// Thread-safe: each handler runs on its own request thread and reaches the
// update state only through the Updater's lock; the service's own fields are
// fixed at construction. The Updater must outlive the service.
#include <chrono>
#include <functional>
#include <string>

#include "talmora/http/request.h"
#include "talmora/http/response.h"
#include "talmora/http/router.h"
#include "talmora/update/updater.h"
#include "talmora/util/json.h"
#include "talmora/util/result.h"

namespace talmora {

struct UpdateServiceOptions {
  int port = 0;  // the port this server listens on, for the restart
  // Console lines, controls already escaped (escapeControls); must not block.
  std::function<void(std::string)> log;
  // Ends the process after an install; the default exits with status 0.
  std::function<void()> exitProcess;
  std::chrono::milliseconds exitDelay{700};   // lets the install answer arrive
  std::chrono::milliseconds cancelWait{200};  // lets a cancelled download settle
};

class UpdateService {
 public:
  UpdateService(update::Updater& updater, UpdateServiceOptions opts);

  // The six routes, all for the host only (all but the state also post).

  // The state answer: current, phase, done, total, checked, err, auto and,
  // while a newer version is known, update.
  ordered_json updateState();

  void handleState(http::Request& req, http::Response& res);
  void handleCheck(http::Request& req, http::Response& res);
  void handleDownload(http::Request& req, http::Response& res);
  void handleCancel(http::Request& req, http::Response& res);
  void handleFile(http::Request& req, http::Response& res);
  void handleInstall(http::Request& req, http::Response& res);

 private:
  void log(const std::string& line) const;

  update::Updater& updater_;
  UpdateServiceOptions opts_;
};

// The update error answer: 500 {"error": its text, "code": its code}.
void updErrOut(http::Response& res, const Error& e);

}  // namespace talmora
