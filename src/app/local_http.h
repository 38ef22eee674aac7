#pragma once
// One plain HTTP request to a port of this computer (127.0.0.1), never
// through a proxy, within one overall time limit: what the single-instance
// probe and the hand-over need. One file per build: libcurl on Linux
// (local_http_curl.cpp), Winsock on Windows (local_http_win32.cpp).
// Thread-safe.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "talmora/util/result.h"

namespace talmora {

struct LocalRequest {
  std::string method = "GET";
  std::string target;  // "/api/hello"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;    // sent with its Content-Length when method is POST
  std::chrono::milliseconds limit{1500};
  size_t maxBody = 512;  // the body is read up to this many bytes, the rest left unread
};

struct LocalAnswer {
  int status = 0;
  std::string body;    // at most maxBody bytes
  bool capped = false;  // the body had more than maxBody bytes
  // The answer's head arrived but its body did not end as it should (the
  // time limit, a broken connection); `body` holds what came before.
  std::optional<Error> broken;
};

// The error is a failure before an answer's head arrived (refused, timed
// out, not HTTP), its text the client's own.
Result<LocalAnswer> localRequest(int port, const LocalRequest& req);

}  // namespace talmora
