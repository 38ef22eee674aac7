#pragma once
// The three request guards as a service receives them when it adds its
// routes. Each wraps a handler and answers the refusal itself. Copyable;
// the guards are safe to call from any request thread.
#include <functional>

#include "talmora/http/handler.h"

namespace talmora {

struct RouteGuards {
  using Guard = std::function<http::Handler(http::Handler)>;
  Guard post;      // POST with the request marker, else 403 bad_request
  Guard auth;      // the host or a valid session cookie, else 401 pin_required
  Guard hostOnly;  // this computer only, else 403 host_only
};

}  // namespace talmora
