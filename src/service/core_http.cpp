#include "talmora/app/globals.h"
#include "talmora/http/router.h"
#include "talmora/page.h"
#include "talmora/service/messages.h"
#include "talmora/service/server.h"

namespace talmora {

void Server::handleIndex(http::Request& req, http::Response& res) {
  if (req.path() != "/") {
    http::notFound(res);
    return;
  }
  res.headers().set("Content-Security-Policy",
                    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
                    "img-src 'self' data:; font-src data:; frame-ancestors 'none'");
  res.send(200, "text/html; charset=utf-8", indexPage());
}

void Server::handleHello(http::Request& req, http::Response& res) {
  ordered_json v = ordered_json::object();
  v["app"] = "talmora-transfer";
  v["v"] = std::string(kVersion);
  writeJSON(res, 200, v);
}

}  // namespace talmora
