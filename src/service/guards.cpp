#include "talmora/http/request.h"
#include "talmora/http/response.h"
#include "talmora/service/messages.h"
#include "talmora/service/server.h"
#include "talmora/util/crypto.h"

namespace talmora {

bool Server::authed(const http::Request& req) const {
  if (isHost(req)) return true;
  std::optional<std::string> c = req.cookie("gladorvik");
  return c && constantTimeEqual(*c, token_);
}

http::Handler Server::post(http::Handler next) {
  return [next = std::move(next)](http::Request& req, http::Response& res) {
    if (req.method() != "POST" || req.header("X-Requested-With") != requestMarker) {
      apiErr(res, req, 403, "bad_request");
      return;
    }
    next(req, res);
  };
}

http::Handler Server::auth(http::Handler next) const {
  return [this, next = std::move(next)](http::Request& req, http::Response& res) {
    if (!authed(req)) {
      apiErr(res, req, 401, "pin_required");
      return;
    }
    next(req, res);
  };
}

http::Handler Server::hostOnly(http::Handler next) {
  return [next = std::move(next)](http::Request& req, http::Response& res) {
    if (!isHost(req)) {
      apiErr(res, req, 403, "host_only");
      return;
    }
    next(req, res);
  };
}

RouteGuards Server::guards() const {
  return RouteGuards{&Server::post, [this](http::Handler h) { return auth(std::move(h)); }, &Server::hostOnly};
}

http::Handler Server::bind(void (Server::*method)(http::Request&, http::Response&)) {
  return [this, method](http::Request& req, http::Response& res) { (this->*method)(req, res); };
}

}  // namespace talmora
