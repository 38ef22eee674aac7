#pragma once
// The text pad's HTTP side: reading and long-polling the shared text,
// changing and restoring it, clearing its history, keeping it across runs
// and saving it as a file in the save folder.
// Threading: one TextService is shared by all request threads. It composes
// the store (SharedText), the rate limiter (TextLimiter) and the kept-text
// file (KeptText), each thread-safe with its own lock; the settings change
// under the context's Settings lock; saving a file takes the context's
// NameLock; the long-poll holds no lock while it waits.
#include "talmora/http/request.h"
#include "talmora/http/response.h"
#include "talmora/service/context.h"
#include "talmora/service/recv/activity.h"
#include "talmora/service/text/kept_text.h"
#include "talmora/service/text/shared_text.h"
#include "talmora/service/text/text_limiter.h"

namespace talmora {

class TextService {
 public:
  // Loads the kept text (or deletes it) as the settings say; saved files are
  // reported to the context's transfers.
  explicit TextService(ServiceContext& ctx);
  TextService(const TextService&) = delete;
  TextService& operator=(const TextService&) = delete;

  void handleText(http::Request& req, http::Response& res);          // "/api/text"
  void handleTextSet(http::Request& req, http::Response& res);       // "/api/text/set"
  void handleTextSave(http::Request& req, http::Response& res);      // "/api/text/save"
  void handleTextHistClear(http::Request& req, http::Response& res); // "/api/text/history/clear"
  void handleTextKeep(http::Request& req, http::Response& res);      // "/api/host/text/keep"

  SharedText& pad() { return txt_; }

 private:
  // Writes or deletes the kept-text file as the store now says.
  void persist();
  // Whether the request's client may spend cost tokens.
  bool allow(const http::Request& req, double cost);

  ServiceContext& ctx_;
  activity& saves_;  // the context's transfers
  SharedText txt_;
  TextLimiter limiter_;
  KeptText kept_;
};

}  // namespace talmora
