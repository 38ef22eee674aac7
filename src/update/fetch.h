#pragma once
// The update's HTTP client over libcurl: the bounded manifest request, the
// ranged executable transfer and address resolution. Certificates are always
// verified, and a stop ends a transfer at once. Each call is independent;
// safe from any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "talmora/util/env.h"
#include "talmora/util/result.h"

namespace talmora::update {

struct ClientOptions {
  std::string userAgent;
  std::string caFile;  // empty: the system's store
};

struct SmallAnswer {
  long status = 0;
  std::string body;  // at most the limit; the rest is never read
};

// GET with "Cache-Control: no-cache" and an overall time-out. An error means
// no HTTP answer; its text is libcurl's, or it is upd_cancel after a stop.
Result<SmallAnswer> getSmall(const std::string& url, const ClientOptions& co, size_t limit,
                             std::chrono::milliseconds timeout, std::stop_token stop);

struct RangeJob {
  std::string url;
  std::string partPath;
  int64_t offset = 0;    // bytes already in the part file
  int64_t expected = 0;  // the executable's size
  std::stop_token cancel;
  Env* env = nullptr;  // the part file and the clock of the stall timer
  std::chrono::milliseconds stall{90000};
  std::function<void(int64_t count)> progress;  // after each block written
};

// One ranged transfer into the part file; update errors upd_net ("stalled",
// "short", a status, libcurl's text), upd_server "404", upd_disk, upd_bad
// "too long", upd_cancel.
Status rangeTransfer(const RangeJob& job, const ClientOptions& co);

// `ref` resolved against `base`; libcurl's parse error text on failure.
Result<std::string> resolveURL(const std::string& base, const std::string& ref);
// The scheme of an absolute address, lower-case.
std::string urlScheme(const std::string& url);

}  // namespace talmora::update
