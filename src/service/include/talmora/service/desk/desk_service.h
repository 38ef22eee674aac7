#pragma once
// The shared desk's HTTP side on the host console: status, settings, home,
// lock and elevate. Thread-safe: it keeps no state of its own beyond the
// manager, which is thread-safe and outlives it; saving the settings is the
// manager's save callback (the Server's settings lock, then the file).
#include "talmora/deskmgr/desk_manager.h"
#include "talmora/http/request.h"
#include "talmora/http/response.h"
#include "talmora/http/router.h"

namespace talmora {

inline constexpr size_t kDeskConfigBodyMax = 4096;
inline constexpr size_t kDeskLockBodyMax = 1024;

class deskService {
 public:
  explicit deskService(DeskManager& dm) : dm_(dm) {}

  // "/api/host/desk" behind hostOnly; config, home, lock and elevate behind
  // post and hostOnly.

  void handleDeskStatus(http::Request& req, http::Response& res);
  void handleDeskConfig(http::Request& req, http::Response& res);
  void handleDeskHome(http::Request& req, http::Response& res);
  void handleDeskLock(http::Request& req, http::Response& res);
  void handleDeskElevate(http::Request& req, http::Response& res);

 private:
  DeskManager& dm_;
};

// Applies a settings request to c: each key present and not null replaces its
// setting; "port" is not one of them. False for invalid JSON, a body that is
// not an object, or a value of the wrong type (c is then unchanged).
bool applyDeskRequest(std::string_view body, deskConfig& c);

}  // namespace talmora
