#pragma once
// One file download with the usual HTTP semantics (attachment, ranges,
// conditional requests) and throttled progress into the download states.
// Runs on the request's thread; the states and lastActivity it writes are
// thread-safe.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "talmora/http/request.h"
#include "talmora/http/response.h"
#include "talmora/service/send/file_facts.h"
#include "talmora/service/send/outbox.h"
#include "talmora/util/clock.h"
#include "talmora/util/env.h"

namespace talmora {

inline constexpr int64_t kProgressEveryMs = 300;

// Tells when a progress report is due: the first one, then at most one per
// kProgressEveryMs, and always the one that reaches the end.
struct ProgressThrottle {
  int64_t last = 0;  // Unix ms of the last report; 0 = none yet
  bool due(int64_t nowMs, int64_t got, int64_t size) {
    if (nowMs - last <= kProgressEveryMs && got < size) return false;
    last = nowMs;
    return true;
  }
};

// Where a download reports: states may be null (no progress, as for the
// received files), id empty likewise; lastActivity is always written.
struct DownloadSink {
  DlStates* states = nullptr;
  std::atomic<int64_t>* lastActivity = nullptr;
  Clock* clock = nullptr;
  std::string by;  // the downloading device's kind, as the text pad names it

  void progress(const std::string& id, int64_t got, int64_t size) const;
  void touch(int64_t nowMs) const;
};

// The name as it follows "filename*=UTF-8''": letters, digits and
// "!#$&+-.^_`|~" stay, every other byte becomes %XX.
std::string rfc5987(std::string_view name);
// The first byte of the request's first range; 0 for a suffix range or
// anything unreadable.
int64_t rangeStart(const http::Request& req);

// The progress side of one answer, fed by the HTTP layer's hooks: counts
// body bytes of 200 and 206 answers from the range's start and reports them
// to sink under id, throttled.
class DownloadProgress {
 public:
  DownloadProgress(const DownloadSink& sink, std::string id, int64_t size, int64_t rangeStart, bool head)
      : sink_(sink), id_(std::move(id)), size_(size), rstart_(rangeStart), head_(head) {}
  void onStatus(int code);
  void onWrite(int64_t n);

 private:
  const DownloadSink sink_;
  const std::string id_;
  const int64_t size_, rstart_;
  const bool head_;
  int64_t start_ = 0, written_ = 0;
  bool ok_ = false;
  ProgressThrottle throttle_;
};

// A path below a served folder as the client gave it, without renaming
// anything (any name this file system allows may be asked for): nullopt
// when it has a ".." part or a NUL byte, or nothing is left; empty and "."
// parts are dropped.
std::optional<std::string> servableRel(std::string_view path);

// Sends the open file fd (examined as facts) as an attachment named name
// (bytes that are not UTF-8 offered as U+FFFD), reporting progress under id.
// The caller keeps and closes fd.
void serveFile(http::Request& req, http::Response& res, const std::string& id, int fd, const PathFacts& facts,
               std::string_view name, const DownloadSink& sink);

// Opens path for reading through env: the file, with its facts, when it is
// a regular file once open; else null (nothing stays open).
std::unique_ptr<File> openRegular(Env& env, const std::string& path, PathFacts& facts);
// The same for rel below the folder base, following no link anywhere in rel
// (Env::openBeneath): what a folder's listing shows is what can be opened.
std::unique_ptr<File> openRegularBeneath(Env& env, const std::string& base, const std::string& rel, PathFacts& facts);

}  // namespace talmora
