#pragma once
// The handler type every route and the server call. A handler runs on its
// connection's thread and owns the Request and Response for that call.
#include <functional>

#include "talmora/http/request.h"
#include "talmora/http/response.h"

namespace talmora::http {

// Handlers run on the connection's own thread and may block.
using Handler = std::function<void(Request&, Response&)>;

}  // namespace talmora::http
