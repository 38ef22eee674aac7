#include "fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

#include "talmora/update/errors.h"

namespace talmora::update {
namespace {

constexpr long kBlock = 64 << 10;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using EasyPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using SlistPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The settings every update request shares. Peer and host verification are
// libcurl's defaults and are set again here so no later edit can lose them.
void common(CURL* c, const std::string& url, const ClientOptions& co, char* errbuf) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, co.userAgent.c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!co.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, co.caFile.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kBlock);
}

std::string curlText(CURLcode rc, const char* errbuf) {
  return errbuf && *errbuf ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
}

struct SmallSink {
  std::string body;
  size_t limit = 0;
  bool full = false;
};

size_t smallWrite(char* p, size_t, size_t n, void* ud) {
  auto* s = static_cast<SmallSink*>(ud);
  size_t room = s->limit - s->body.size();
  s->body.append(p, n < room ? n : room);
  if (n >= room) {
    s->full = true;
    return n == room ? n : 0;  // stop reading once the bound is reached
  }
  return n;
}

// The part-file side of one ranged transfer.
struct RangeSink {
  const RangeJob* job = nullptr;
  CURL* easy = nullptr;
  std::unique_ptr<File> file;  // closed with the sink, whatever ends the transfer
  bool begun = false;
  int64_t count = 0;
  std::optional<Error> err;
  std::chrono::steady_clock::time_point lastData;

  // Decides by the status how the body is stored; false stops the transfer.
  bool begin() {
    begun = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    int flags = O_WRONLY | O_CREAT;
    if (status == 200) {
      flags |= O_TRUNC;
      count = 0;
    } else if (status == 206) {
      flags |= O_APPEND;
      count = job->offset;
    } else if (status == 404) {
      err = updErr(error::server, "404");
      return false;
    } else {
      err = updErr(error::net, std::to_string(status));
      return false;
    }
    auto f = job->env->open(job->partPath, flags, 0600);
    if (!f) {
      err = updErr(error::disk, f.error().text);
      return false;
    }
    file = std::move(*f);
    return true;
  }

  bool write(const char* p, size_t n) {
    if (!begun && !begin()) return false;
    if (count + static_cast<int64_t>(n) > job->expected) {
      err = updErr(error::bad, "too long");
      return false;
    }
    size_t written = 0;
    Status s = file->writeAll(std::string_view(p, n), &written);
    count += static_cast<int64_t>(written);
    if (!s) {
      err = updErr(error::disk, s.error().text);
      return false;
    }
    lastData = job->env->clock().steadyNow();
    if (job->progress) job->progress(count);
    return true;
  }
};

size_t rangeWrite(char* p, size_t, size_t n, void* ud) {
  auto* s = static_cast<RangeSink*>(ud);
  return s->write(p, n) ? n : 0;
}

// Runs one transfer on a multi handle, so that a stop wakes its wait for
// data at once. `tick`, run after every wake and at least once a second, may
// end the transfer with an error. Returns the transfer's own result, an
// upd_cancel error after a stop, or libcurl's text when the multi handle fails.
Result<CURLcode> perform(CURL* easy, std::stop_token stop, const std::function<std::optional<Error>()>& tick) {
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!multi) return Error{"curl init failed"};
  CURLM* m = multi.get();
  curl_multi_add_handle(m, easy);
  struct Remove {
    CURLM* m;
    CURL* e;
    ~Remove() { curl_multi_remove_handle(m, e); }
  } remove{m, easy};
  // Destroyed first: the hook never runs on a handle that is going away.
  std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });

  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(m, &running);
    if (mc != CURLM_OK) return Error{curl_multi_strerror(mc)};
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
      if (msg->msg == CURLMSG_DONE) return msg->data.result;
    }
    if (stop.stop_requested()) return updErr(error::cancel);
    if (tick) {
      if (std::optional<Error> e = tick()) return *e;
    }
    curl_multi_poll(m, nullptr, 0, 1000, nullptr);
    if (stop.stop_requested()) return updErr(error::cancel);
  }
}

}  // namespace

Result<SmallAnswer> getSmall(const std::string& url, const ClientOptions& co, size_t limit,
                             std::chrono::milliseconds timeout, std::stop_token stop) {
  globalInit();
  EasyPtr c(curl_easy_init(), curl_easy_cleanup);
  if (!c) return Error{"curl init failed"};
  char errbuf[CURL_ERROR_SIZE] = {0};
  common(c.get(), url, co, errbuf);
  SlistPtr hdr(curl_slist_append(nullptr, "Cache-Control: no-cache"), curl_slist_free_all);
  curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, hdr.get());
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  SmallSink sink;
  sink.limit = limit;
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, smallWrite);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &sink);
  Result<CURLcode> rc = perform(c.get(), stop, nullptr);
  if (!rc) return rc.error();
  if (*rc != CURLE_OK && !(*rc == CURLE_WRITE_ERROR && sink.full)) return Error{curlText(*rc, errbuf)};
  SmallAnswer a;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &a.status);
  a.body = std::move(sink.body);
  return a;
}

Status rangeTransfer(const RangeJob& job, const ClientOptions& co) {
  globalInit();
  EasyPtr c(curl_easy_init(), curl_easy_cleanup);
  if (!c) return updErr(error::net, "curl init failed");
  char errbuf[CURL_ERROR_SIZE] = {0};
  common(c.get(), job.url, co, errbuf);
  std::string range = std::to_string(job.offset) + "-";
  if (job.offset > 0) curl_easy_setopt(c.get(), CURLOPT_RANGE, range.c_str());

  Clock& clock = job.env->clock();
  RangeSink sink;
  sink.job = &job;
  sink.easy = c.get();
  sink.lastData = clock.steadyNow();
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, rangeWrite);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &sink);
  auto stalled = [&]() -> std::optional<Error> {
    if (clock.steadyNow() - sink.lastData >= job.stall) return updErr(error::net, "stalled");
    return std::nullopt;
  };
  Result<CURLcode> done = perform(c.get(), job.cancel, stalled);
  if (!done) return done.error().ec ? done.error() : updErr(error::net, done.error().text);
  if (sink.err) return *sink.err;
  if (*done != CURLE_OK) return updErr(error::net, curlText(*done, errbuf));
  if (!sink.begun && !sink.begin()) return *sink.err;
  if (sink.count < job.expected) return updErr(error::net, "short");
  return {};
}

Result<std::string> resolveURL(const std::string& base, const std::string& ref) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return Error{"out of memory"};
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_OK) rc = curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return Error{curl_url_strerror(rc)};
  char* out = nullptr;
  rc = curl_url_get(u.get(), CURLUPART_URL, &out, 0);
  if (rc != CURLUE_OK) return Error{curl_url_strerror(rc)};
  std::string s(out);
  curl_free(out);
  return s;
}

}  // namespace talmora::update
