#pragma once
// The companion's HTTP client for the PC's web port (libcurl): the PIN
// login whose session cookie it keeps, ranged downloads into a file, JSON
// posts and upload chunks. One PcWeb serves one thread at a time; the PIN
// and the cookie are secrets and never appear in an error text. A refused
// login is an error whose code is the PC's status (403 for a wrong PIN).
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "talmora/util/env.h"
#include "talmora/util/result.h"

namespace talmora::companion {

struct WebAnswer {
  long status = 0;
  std::string body;  // at most 1 MiB is kept
};

struct WebOptions {
  std::string host;
  int port = 0;
  std::string pin;
  // Bytes per second for bodies in either direction; 0 for no limit.
  int64_t maxRate = 0;
};

class PcWeb {
 public:
  explicit PcWeb(WebOptions o);
  // Called with the bytes of the file so far; false ends the transfer.
  using Progress = std::function<bool(int64_t)>;

  // GET path (already escaped) asking for the bytes from `offset` on, into f
  // at offset (206) or from its start (200, f is emptied first). Returns the
  // answer's status; a status that is neither writes nothing.
  Result<long> fetch(const std::string& path, int64_t offset, File& f, const Progress& progress);
  // POST a JSON body; progress (when given) may end the request early.
  Result<WebAnswer> postJSON(const std::string& path, const std::string& body, const Progress& progress = {});
  // POST `len` bytes of f from `offset` as the body.
  Result<WebAnswer> postFile(const std::string& pathAndQuery, File& f, int64_t offset, int64_t len,
                             const Progress& progress);

  // "the PC answered 409", with the error text of its JSON answer if any.
  static std::string describe(long status, const std::string& body);
  // The path with each part percent-escaped ("/" kept); also a query value.
  static std::string escapePath(const std::string& rel);

 private:
  Status login();
  // Runs one request, logging in first and once more on 401.
  template <typename Once>
  auto authed(Once once) -> decltype(once());

  WebOptions o_;
  std::string cookie_;  // "gladorvik=…", a secret
};

}  // namespace talmora::companion
