#include "talmora/http/router.h"

namespace talmora::http {

void Router::exact(std::string path, Handler h) { routes_.push_back(Route{std::move(path), false, std::move(h)}); }

void Router::prefix(std::string path, Handler h) { routes_.push_back(Route{std::move(path), true, std::move(h)}); }

void Router::handle(Request& req, Response& res) const {
  const std::string& path = req.path();
  for (const auto& r : routes_) {
    if (!r.isPrefix) {
      if (path == r.path) return r.h(req, res);
      continue;
    }
    if (path.size() >= r.path.size() && path.compare(0, r.path.size(), r.path) == 0) return r.h(req, res);
    if (!r.path.empty() && r.path.back() == '/' && path.size() + 1 == r.path.size() &&
        r.path.compare(0, path.size(), path) == 0) {
      std::string location = r.path;
      if (!req.rawQuery().empty()) location += "?" + req.rawQuery();
      res.headers().set("Location", location);
      if (req.method() == "GET" || req.method() == "HEAD") {
        res.send(301, "text/html; charset=utf-8", "<a href=\"" + r.path + "\">Moved Permanently</a>.\n\n");
      } else {
        res.headers().set("Content-Length", "0");
        res.writeHeader(301);
      }
      return;
    }
  }
  notFound(res);
}

Handler Router::handler() const {
  // A copy, so the handler does not depend on this Router's lifetime.
  auto self = std::make_shared<const Router>(*this);
  return [self](Request& req, Response& res) { self->handle(req, res); };
}

void notFound(Response& res) {
  res.headers().set("X-Content-Type-Options", "nosniff");
  res.send(404, "text/plain; charset=utf-8", "404 page not found\n");
}

}  // namespace talmora::http
