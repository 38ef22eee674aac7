#pragma once
// The HTTP layer's own failures, named once (in the manner of Beast's
// http::error): compare codes, never texts. Plain values; the category is a
// thread-safe singleton.
#include <system_error>

#include "talmora/util/result.h"

namespace talmora::http {

enum class error {
  timeout = 1,  // a read deadline passed
  aborted,      // Request::abortRead() or the connection was cut off
  closed,       // the client closed before the body ended
  broken,       // the socket failed
};

const std::error_category& errorCategory();
std::error_code make_error_code(error e);

// The Error a body read reports for e: the layer's text, and the errno of
// the same meaning as its code (ETIMEDOUT, ECANCELED, EPIPE, EIO).
Error toError(error e);

}  // namespace talmora::http

template <>
struct std::is_error_code_enum<talmora::http::error> : std::true_type {};
