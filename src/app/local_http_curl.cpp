// Requests to this computer through libcurl (the Linux build).
#include <curl/curl.h>

#include <mutex>

#include "local_http.h"

namespace talmora {
namespace {

void curlInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Capped {
  std::string body;
  size_t cap = 0;
  bool truncated = false;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* c = static_cast<Capped*>(user);
  size_t len = size * n;
  size_t room = c->cap - c->body.size();
  if (len > room) {
    c->body.append(data, room);
    c->truncated = true;
    return 0;  // enough read; ends the transfer
  }
  c->body.append(data, len);
  return len;
}

struct Easy {
  CURL* h;
  Easy() : h((curlInit(), curl_easy_init())) {}
  ~Easy() {
    if (h) curl_easy_cleanup(h);
  }
};

struct Headers {
  curl_slist* list = nullptr;
  ~Headers() { curl_slist_free_all(list); }
};

}  // namespace

Result<LocalAnswer> localRequest(int port, const LocalRequest& req) {
  Easy e;
  if (!e.h) return Error{"curl_easy_init failed"};
  Capped sink;
  sink.cap = req.maxBody;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + req.target;
  curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.limit.count()));
  // The instance is on this computer; a proxy from the environment must not
  // see (or answer for) it.
  curl_easy_setopt(e.h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e.h, CURLOPT_PROXY, "");
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &sink);
  Headers hdrs;
  if (req.method == "POST") {
    curl_easy_setopt(e.h, CURLOPT_POST, 1L);
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    hdrs.list = curl_slist_append(hdrs.list, "Expect:");  // no 100-continue round trip
  }
  for (const auto& [name, value] : req.headers) hdrs.list = curl_slist_append(hdrs.list, (name + ": " + value).c_str());
  if (hdrs.list) curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, hdrs.list);
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, errbuf);
  const CURLcode rc = curl_easy_perform(e.h);
  long status = 0;
  curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
  LocalAnswer answer;
  answer.status = static_cast<int>(status);
  answer.body = std::move(sink.body);
  answer.capped = sink.truncated;
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.truncated)) {
    Error why{errbuf[0] ? errbuf : curl_easy_strerror(rc), "", static_cast<int>(rc)};
    if (status == 0) return why;
    answer.broken = std::move(why);
  }
  return answer;
}

}  // namespace talmora
