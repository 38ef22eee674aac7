// The route table of the whole service: one row per route, in table order,
// each naming its guards and the service method that answers it.
#include "talmora/http/router.h"
#include "talmora/service/desk/desk_service.h"
#include "talmora/service/host/host_service.h"
#include "talmora/service/recv/receiving.h"
#include "talmora/service/send/send_service.h"
#include "talmora/service/server.h"
#include "talmora/service/text/text_service.h"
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
  const ServiceContext& ctx = *ctx_;
  auto authed = [&login = ctx.login](http::Handler h) { return auth(login, std::move(h)); };
  Server& core = *this;
  Receiving& recv = *recv_;
  ReceivedFiles& files = recv_->files();
  SendService& send = *send_;
  deskService& desk = *desk_;
  TextService& text = *text_;
  HostService& host = *host_;

  r->exact("/", on(core, &Server::handleIndex));
  r->exact("/api/hello", on(core, &Server::handleHello));
  r->exact("/api/whoami", on(core, &Server::handleWhoami));
  r->exact("/api/login", post(on(core, &Server::handleLogin)));
  r->exact("/api/plan", post(authed(on(recv, &Receiving::handlePlan))));
  r->exact("/api/up", post(authed(on(recv, &Receiving::handleUp))));
  r->exact("/api/files", authed(on(files, &ReceivedFiles::handleFiles)));
  r->prefix("/dl/", authed(on(files, &ReceivedFiles::handleDownload)));
  r->exact("/api/outbox", authed(on(send, &SendService::handleOutbox)));
  r->prefix("/out/f/", authed(on(send, &SendService::handleOutFile)));
  r->prefix("/out/r/", authed(on(send, &SendService::handleOutRef)));
  r->exact("/out/zip", authed(on(send, &SendService::handleOutZip)));
  r->exact("/api/host/info", hostOnly(on(host, &HostService::handleHostInfo)));
  r->exact("/api/host/activity", hostOnly(on(recv, &Receiving::handleHostActivity)));
  r->exact("/api/host/open", post(hostOnly(on(host, &HostService::handleHostOpen))));
  r->exact("/api/host/firewall", post(hostOnly(on(host, &HostService::handleHostFirewall))));
  r->exact("/api/host/plan", post(hostOnly(on(recv, &Receiving::handleHostPlan))));
  r->exact("/api/host/up", post(hostOnly(on(recv, &Receiving::handleHostUp))));
  r->exact("/api/host/share", post(hostOnly(on(send, &SendService::handleHostShare))));
  r->exact("/api/host/remove", post(hostOnly(on(send, &SendService::handleHostRemove))));
  r->exact("/api/host/sendto", post(hostOnly(on(host, &HostService::handleHostSendTo))));
  r->exact("/api/host/pair", post(hostOnly(on(core, &Server::handleHostPair))));
  r->exact("/api/host/devices", hostOnly(on(core, &Server::handleHostDevices)));
  r->exact("/api/host/devices/signout", post(hostOnly(on(core, &Server::handleSignOutAll))));
  r->exact("/api/host/desk", hostOnly(on(desk, &deskService::handleDeskStatus)));
  r->exact("/api/host/desk/config", post(hostOnly(on(desk, &deskService::handleDeskConfig))));
  r->exact("/api/host/desk/home", post(hostOnly(on(desk, &deskService::handleDeskHome))));
  r->exact("/api/host/desk/lock", post(hostOnly(on(desk, &deskService::handleDeskLock))));
  r->exact("/api/host/desk/elevate", post(hostOnly(on(desk, &deskService::handleDeskElevate))));
  r->exact("/api/text", authed(on(text, &TextService::handleText)));
  r->exact("/api/text/set", post(authed(on(text, &TextService::handleTextSet))));
  r->exact("/api/text/save", post(authed(on(text, &TextService::handleTextSave))));
  r->exact("/api/text/history/clear", post(authed(on(text, &TextService::handleTextHistClear))));
  r->exact("/api/host/text/keep", post(hostOnly(on(text, &TextService::handleTextKeep))));
  if (updates_) {
    UpdateService& upd = *updates_;
    r->exact("/api/update", hostOnly(on(upd, &UpdateService::handleState)));
    r->exact("/api/update/check", post(hostOnly(on(upd, &UpdateService::handleCheck))));
    r->exact("/api/update/download", post(hostOnly(on(upd, &UpdateService::handleDownload))));
    r->exact("/api/update/cancel", post(hostOnly(on(upd, &UpdateService::handleCancel))));
    r->exact("/api/update/file", post(hostOnly(on(upd, &UpdateService::handleFile))));
    r->exact("/api/update/install", post(hostOnly(on(upd, &UpdateService::handleInstall))));
  }

  // The security headers go on first, so refusals, errors and 404s carry them
  // too; a handler may still replace them.
  return [r](http::Request& req, http::Response& res) {
    for (const auto& [name, value] : securityHeaders()) res.headers().set(name, value);
    r->handle(req, res);
  };
}

}  // namespace talmora
