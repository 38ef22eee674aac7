#pragma once
// Exact and prefix routes in registration order. Build it before serving;
// afterwards it is read-only and safe to share.
#include <string>
#include <vector>

#include "talmora/http/handler.h"

namespace talmora::http {

class Router {
 public:
  // Matches the path exactly.
  void exact(std::string path, Handler h);
  // path ends with "/": matches it and everything below; the bare path
  // without the slash is answered 301 to the slashed one.
  void prefix(std::string path, Handler h);
  // The first matching route in order; "404 page not found" when none.
  void handle(Request& req, Response& res) const;
  Handler handler() const;

 private:
  struct Route {
    std::string path;
    bool isPrefix;
    Handler h;
  };
  std::vector<Route> routes_;
};

// The plain-text 404 ("404 page not found\n").
void notFound(Response& res);

}  // namespace talmora::http
