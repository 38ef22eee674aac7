#pragma once
// The update's HTTP client: the bounded manifest request, the ranged
// executable transfer and address resolution. One file per build: libcurl
// (fetch_curl.cpp) or WinHTTP (fetch_winhttp.cpp). Certificates are always
// verified against the system's store, and a stop ends a transfer at once.
// Each call is independent; safe from any thread.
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
  // An extra certificate bundle (libcurl only; WinHTTP trusts the system's
  // store alone). Empty: the system's store.
  std::string caFile;
};

struct SmallAnswer {
  long status = 0;
  std::string body;  // at most the limit; the rest is never read
};

// GET with "Cache-Control: no-cache" and an overall time-out. An error means
// no HTTP answer; its text is the client's, or it is upd_cancel after a stop.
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
// "short", a status, the client's text), upd_server "404", upd_disk, upd_bad
// "too long", upd_cancel.
Status rangeTransfer(const RangeJob& job, const ClientOptions& co);

// `ref` resolved against `base`, its scheme in lower case; the parser's
// error text on failure.
Result<std::string> resolveURL(const std::string& base, const std::string& ref);

}  // namespace talmora::update
