// The route table of the service, in one place and in table order. Each
// handler group keeps its handlers in its own file.
#include "talmora/http/router.h"
#include "talmora/service/desk/desk_service.h"
#include "talmora/service/host/host_service.h"
#include "talmora/service/server.h"
#include "talmora/service/update/update_service.h"

namespace talmora {

const std::vector<std::pair<std::string, std::string>>& securityHeaders() {
  static const std::vector<std::pair<std::string, std::string>> kHeaders = {
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  };
  return kHeaders;
}

http::Handler Server::routes() {
  auto r = std::make_shared<http::Router>();
  const RouteGuards g = guards();
  r->exact("/", bind(&Server::handleIndex));
  r->exact("/api/hello", bind(&Server::handleHello));
  r->exact("/api/whoami", bind(&Server::handleWhoami));
  r->exact("/api/login", post(bind(&Server::handleLogin)));
  r->exact("/api/plan", post(auth(bind(&Server::handlePlan))));
  r->exact("/api/up", post(auth(bind(&Server::handleUp))));
  files_->addRoutes(*r, g);                                  // /api/files, /dl/
  send_->addRoutes(*r, SendService::Routes::outbox, g);      // /api/outbox, /out/f/, /out/r/, /out/zip
  host_->addRoutes(*r, HostService::Routes::info, g);          // /api/host/info
  r->exact("/api/host/activity", hostOnly(bind(&Server::handleHostActivity)));
  host_->addRoutes(*r, HostService::Routes::openFirewall, g);  // /api/host/open, /api/host/firewall
  r->exact("/api/host/plan", post(hostOnly(bind(&Server::handleHostPlan))));
  r->exact("/api/host/up", post(hostOnly(bind(&Server::handleHostUp))));
  send_->addRoutes(*r, SendService::Routes::hostCommands, g);  // /api/host/share, /api/host/remove
  host_->addRoutes(*r, HostService::Routes::sendTo, g);        // /api/host/sendto
  desk_->addRoutes(*r);
  // The text routes and then the update routes close the table.
  textRoutes(*r);
  if (updates_) updates_->updateRoutes(*r);

  // The security headers go on first, so refusals, errors and 404s carry them
  // too; a handler may still replace them.
  return [r](http::Request& req, http::Response& res) {
    for (const auto& [name, value] : securityHeaders()) res.headers().set(name, value);
    r->handle(req, res);
  };
}

}  // namespace talmora
