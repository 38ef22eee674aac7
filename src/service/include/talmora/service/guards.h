#pragma once
// Who is asking, and the request guards every route row of the table names.
// Each guard wraps a handler and answers the refusal itself. Stateless apart
// from the Login that auth reads (thread-safe): safe from any request thread.
#include <string>

#include "talmora/http/handler.h"
#include "talmora/http/request.h"

namespace talmora {

class Login;

// Whether the request comes from this computer: a loopback peer and a
// loopback name in Host ("localhost", "127.0.0.1" or "::1").
bool isHost(const http::Request& req);

// The host part of the peer address ("127.0.0.2" of "127.0.0.2:5000").
std::string clientAddr(const http::Request& req);

// POST with the request marker, else 403 bad_request.
http::Handler post(http::Handler next);
// The host or a valid session cookie, else 401 pin_required. login must
// outlive the handler.
http::Handler auth(const Login& login, http::Handler next);
// This computer only, else 403 host_only.
http::Handler hostOnly(http::Handler next);

// A handler that calls one method of a service (which must outlive it).
template <class Service>
http::Handler on(Service& s, void (Service::*method)(http::Request&, http::Response&)) {
  return [&s, method](http::Request& req, http::Response& res) { (s.*method)(req, res); };
}

}  // namespace talmora
