#pragma once
// The shared desk on the host console: the desk manager, built from the
// context and owned here, and its HTTP side (status, settings, home, lock and
// elevate). Thread-safe: the manager is thread-safe, and the settings are
// saved through the context's Settings before the manager is told them.
#include <memory>

#include "talmora/deskmgr/desk_manager.h"
#include "talmora/http/request.h"
#include "talmora/http/response.h"
#include "talmora/http/router.h"
#include "talmora/service/context.h"

namespace talmora {

inline constexpr size_t kDeskConfigBodyMax = 4096;
inline constexpr size_t kDeskLockBodyMax = 1024;

class deskService {
 public:
  // The manager with the context's PIN, host name, port and desk settings;
  // its notifications go to the tray. It is not started (start-up calls
  // manager().start()).
  explicit deskService(ServiceContext& ctx);

  DeskManager& manager() { return *dm_; }

  // "/api/host/desk" behind hostOnly; config, home, lock and elevate behind
  // post and hostOnly.

  void handleDeskStatus(http::Request& req, http::Response& res);
  void handleDeskConfig(http::Request& req, http::Response& res);
  void handleDeskHome(http::Request& req, http::Response& res);
  void handleDeskLock(http::Request& req, http::Response& res);
  void handleDeskElevate(http::Request& req, http::Response& res);

 private:
  ServiceContext& ctx_;
  std::unique_ptr<DeskManager> dm_;
};

// Applies a settings request to c: each key present and not null replaces its
// setting; "port" is not one of them. False for invalid JSON, a body that is
// not an object, or a value of the wrong type (c is then unchanged).
bool applyDeskRequest(std::string_view body, DeskConfig& c);

}  // namespace talmora
