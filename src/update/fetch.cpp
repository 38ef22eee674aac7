#include "fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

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
  int fd = -1;
  bool begun = false;
  int64_t count = 0;
  std::optional<Error> err;
  std::chrono::steady_clock::time_point lastData;

  ~RangeSink() {
    if (fd >= 0) ::close(fd);
  }

  // Decides by the status how the body is stored; false stops the transfer.
  bool begin() {
    begun = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (status == 200) {
      flags |= O_TRUNC;
      count = 0;
    } else if (status == 206) {
      flags |= O_APPEND;
      count = job->offset;
    } else if (status == 404) {
      err = updErr(kUpdServer, "404");
      return false;
    } else {
      err = updErr(kUpdNet, std::to_string(status));
      return false;
    }
    fd = ::open(job->partPath.c_str(), flags, 0600);
    if (fd < 0) {
      err = updErr(kUpdDisk, Error::fromErrno("open " + job->partPath, errno).text);
      return false;
    }
    return true;
  }

  bool write(const char* p, size_t n) {
    if (!begun && !begin()) return false;
    if (count + static_cast<int64_t>(n) > job->expected) {
      err = updErr(kUpdBad, "too long");
      return false;
    }
    while (n > 0) {
      ssize_t w = ::write(fd, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        err = updErr(kUpdDisk, Error::fromErrno("write " + job->partPath, errno).text);
        return false;
      }
      p += w;
      n -= static_cast<size_t>(w);
      count += w;
    }
    lastData = job->clock->steadyNow();
    if (job->progress) job->progress(count);
    return true;
  }
};

size_t rangeWrite(char* p, size_t, size_t n, void* ud) {
  auto* s = static_cast<RangeSink*>(ud);
  return s->write(p, n) ? n : 0;
}

}  // namespace

Result<SmallAnswer> getSmall(const std::string& url, const ClientOptions& co, size_t limit,
                             std::chrono::milliseconds timeout) {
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
  CURLcode rc = curl_easy_perform(c.get());
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.full)) return Error{curlText(rc, errbuf)};
  SmallAnswer a;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &a.status);
  a.body = std::move(sink.body);
  return a;
}

Status rangeTransfer(const RangeJob& job, const ClientOptions& co) {
  globalInit();
  EasyPtr c(curl_easy_init(), curl_easy_cleanup);
  if (!c) return updErr(kUpdNet, "curl init failed");
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!multi) return updErr(kUpdNet, "curl init failed");
  char errbuf[CURL_ERROR_SIZE] = {0};
  common(c.get(), job.url, co, errbuf);
  std::string range = "bytes=" + std::to_string(job.offset) + "-";
  if (job.offset > 0) curl_easy_setopt(c.get(), CURLOPT_RANGE, range.c_str() + 6);

  RangeSink sink;
  sink.job = &job;
  sink.easy = c.get();
  sink.lastData = job.clock->steadyNow();
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, rangeWrite);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &sink);
  curl_multi_add_handle(multi.get(), c.get());

  // Cancel must end a transfer at once, even in the middle of a wait for data.
  CURLM* m = multi.get();
  uint64_t hook = job.cancel ? job.cancel->subscribe([m] { curl_multi_wakeup(m); }) : 0;
  struct Unhook {
    const CancelSignal* c;
    uint64_t id;
    CURLM* m;
    CURL* e;
    ~Unhook() {
      if (c) c->unsubscribe(id);  // before the multi handle goes away
      curl_multi_remove_handle(m, e);
    }
  } unhook{job.cancel, hook, m, c.get()};
  (void)unhook;

  std::optional<CURLcode> done;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(m, &running);
    if (mc != CURLM_OK) return updErr(kUpdNet, curl_multi_strerror(mc));
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
      if (msg->msg == CURLMSG_DONE) done = msg->data.result;
    }
    if (done) break;
    if (job.cancel && job.cancel->cancelled()) return updErr(kUpdCancel);
    if (job.clock->steadyNow() - sink.lastData >= job.stall) return updErr(kUpdNet, "stalled");
    // Wake at least once a second to look at the stall timer.
    curl_multi_poll(m, nullptr, 0, 1000, nullptr);
    if (job.cancel && job.cancel->cancelled()) return updErr(kUpdCancel);
  }
  if (sink.err) return *sink.err;
  if (*done != CURLE_OK) return updErr(kUpdNet, curlText(*done, errbuf));
  if (!sink.begun && !sink.begin()) return *sink.err;
  if (sink.count < job.expected) return updErr(kUpdNet, "short");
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

std::string urlScheme(const std::string& url) {
  std::string s;
  for (char ch : url) {
    if (ch == ':') return s;
    s += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  }
  return {};
}

}  // namespace talmora::update
