#include "talmora/companion/pc_web.h"

#include <curl/curl.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "talmora/app/globals.h"
#include "talmora/util/json.h"

namespace talmora::companion {
namespace {

constexpr size_t kBodyLimit = 1 << 20;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using EasyPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using SlistPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// One request's handle and the state its callbacks share.
struct Call {
  EasyPtr easy{nullptr, &curl_easy_cleanup};
  SlistPtr headers{nullptr, &curl_slist_free_all};
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string body;
  std::string setCookie;
  const PcWeb::Progress* progress = nullptr;
  int64_t base = 0;  // file bytes before this transfer's
  bool stopped = false;
};

size_t keepBody(char* p, size_t, size_t n, void* ud) {
  auto* c = static_cast<Call*>(ud);
  if (c->body.size() < kBodyLimit) c->body.append(p, std::min(n, kBodyLimit - c->body.size()));
  return n;
}

size_t readHeader(char* p, size_t, size_t n, void* ud) {
  auto* c = static_cast<Call*>(ud);
  std::string_view line(p, n);
  constexpr std::string_view kName = "set-cookie:";
  if (line.size() > kName.size() && strncasecmp(line.data(), kName.data(), kName.size()) == 0) {
    std::string_view v = line.substr(kName.size());
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    v = v.substr(0, v.find_first_of(";\r\n"));
    if (v.substr(0, 10) == "gladorvik=") c->setCookie = std::string(v);
  }
  return n;
}

int onProgress(void* ud, curl_off_t dlnow, curl_off_t, curl_off_t ulnow, curl_off_t) {
  auto* c = static_cast<Call*>(ud);
  if (c->progress && *c->progress && !(*c->progress)(c->base + std::max(dlnow, ulnow))) {
    c->stopped = true;
    return 1;
  }
  return 0;
}

Call start(const WebOptions& o, const std::string& path, const std::string& cookie) {
  globalInit();
  Call c;
  c.easy.reset(curl_easy_init());
  CURL* e = c.easy.get();
  const std::string url = "http://" + o.host + ":" + std::to_string(o.port) + path;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, c.errbuf);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 10L);
  // A PC that stops sending for a minute has gone.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, "talmora-desk-companion");
  if (o.maxRate > 0) {
    curl_easy_setopt(e, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(o.maxRate));
    curl_easy_setopt(e, CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(o.maxRate));
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, readHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &c);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, keepBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &c);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &c);
  if (!cookie.empty()) curl_easy_setopt(e, CURLOPT_COOKIE, cookie.c_str());
  return c;
}

void addHeader(Call& c, const std::string& h) {
  c.headers.reset(curl_slist_append(c.headers.release(), h.c_str()));
}

// The error text never holds the URL's secrets (there are none in URLs) nor
// the cookie: libcurl's messages name the host and the cause only.
Result<long> perform(Call& c) {
  if (c.headers) curl_easy_setopt(c.easy.get(), CURLOPT_HTTPHEADER, c.headers.get());
  const CURLcode rc = curl_easy_perform(c.easy.get());
  if (c.stopped) return Error{"stopped"};
  if (rc != CURLE_OK) return Error{c.errbuf[0] ? std::string(c.errbuf) : std::string(curl_easy_strerror(rc))};
  long status = 0;
  curl_easy_getinfo(c.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::string statusText(long status, const std::string& body) {
  std::string t = "the PC answered " + std::to_string(status);
  if (auto j = parseJSON(body); j && j->is_object() && j->contains("error") && (*j)["error"].is_string())
    t += " (" + (*j)["error"].get<std::string>() + ")";
  return t;
}

// The download side: decides by the status where the body goes.
struct FileSink {
  Call* call = nullptr;
  File* file = nullptr;
  int64_t offset = 0;
  bool begun = false;
  bool writing = false;
  std::optional<Error> err;
};

size_t sinkWrite(char* p, size_t, size_t n, void* ud) {
  auto* s = static_cast<FileSink*>(ud);
  if (!s->begun) {
    s->begun = true;
    long status = 0;
    curl_easy_getinfo(s->call->easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status == 206) {
      s->writing = static_cast<bool>(s->file->seek(s->offset));
    } else if (status == 200) {
      // The PC sent the whole file: start the partial one again.
      s->call->base = 0;
      s->writing = ::ftruncate(s->file->fd(), 0) == 0 && s->file->seek(0);
    }
    if (!s->writing && (status == 200 || status == 206)) s->err = Error{"cannot prepare the partial file"};
  }
  if (!s->writing) return keepBody(p, 1, n, s->call);
  if (Status st = s->file->writeAll(std::string_view(p, n)); !st) {
    s->err = st.error();
    return 0;
  }
  return n;
}

struct FileSource {
  File* file = nullptr;
  int64_t left = 0;
  std::optional<Error> err;
};

size_t sourceRead(char* p, size_t, size_t n, void* ud) {
  auto* s = static_cast<FileSource*>(ud);
  const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), s->left));
  if (want == 0) return 0;
  auto got = s->file->read(p, want);
  if (!got || *got == 0) {
    s->err = got ? Error{"the file became shorter while it was sent"} : got.error();
    return CURL_READFUNC_ABORT;
  }
  s->left -= static_cast<int64_t>(*got);
  return *got;
}

}  // namespace

PcWeb::PcWeb(WebOptions o) : o_(std::move(o)) {}

std::string PcWeb::describe(long status, const std::string& body) { return statusText(status, body); }

std::string PcWeb::escapePath(const std::string& rel) {
  globalInit();
  std::string out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    const std::string part = rel.substr(start, end - start);
    char* e = curl_easy_escape(nullptr, part.c_str(), static_cast<int>(part.size()));
    if (e) out += e;
    curl_free(e);
    if (end < rel.size()) out += '/';
    start = end + 1;
  }
  return out;
}

Status PcWeb::login() {
  Call c = start(o_, "/api/login", "");
  ordered_json body;
  body["pin"] = o_.pin;
  const std::string text = encodeJSON(body);
  curl_easy_setopt(c.easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
  curl_easy_setopt(c.easy.get(), CURLOPT_COPYPOSTFIELDS, text.c_str());
  addHeader(c, "Content-Type: application/json");
  addHeader(c, "X-Requested-With: " + std::string(requestMarker));
  auto st = perform(c);
  if (!st) return st.error();
  if (*st != 200) {
    // The status tells a refused PIN (403) or a lock-out (429) from the rest.
    Error e{"login: " + statusText(*st, c.body)};
    e.code = static_cast<int>(*st);
    return e;
  }
  if (c.setCookie.empty()) return Error{"login: the PC gave no session"};
  cookie_ = c.setCookie;
  return {};
}

template <typename Once>
auto PcWeb::authed(Once once) -> decltype(once()) {
  for (int attempt = 0;; ++attempt) {
    if (cookie_.empty()) {
      if (Status st = login(); !st) return st.error();
    }
    auto r = once();
    // A PC that restarted with a new secret forgets the session: log in again.
    if (r && r->status == 401 && attempt == 0) {
      cookie_.clear();
      continue;
    }
    return r;
  }
}

Result<long> PcWeb::fetch(const std::string& path, int64_t offset, File& f, const Progress& progress) {
  auto r = authed([&]() -> Result<WebAnswer> {
    Call c = start(o_, path, cookie_);
    c.progress = &progress;
    c.base = offset;
    FileSink sink{&c, &f, offset};
    curl_easy_setopt(c.easy.get(), CURLOPT_WRITEFUNCTION, sinkWrite);
    curl_easy_setopt(c.easy.get(), CURLOPT_WRITEDATA, &sink);
    if (offset > 0) addHeader(c, "Range: bytes=" + std::to_string(offset) + "-");
    auto st = perform(c);
    if (sink.err) return Error{"writing the file: " + sink.err->text};
    if (!st) return st.error();
    return WebAnswer{*st, std::move(c.body)};
  });
  if (!r) return r.error();
  return r->status;
}

Result<WebAnswer> PcWeb::postJSON(const std::string& path, const std::string& body, const Progress& progress) {
  return authed([&]() -> Result<WebAnswer> {
    Call c = start(o_, path, cookie_);
    c.progress = &progress;
    curl_easy_setopt(c.easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c.easy.get(), CURLOPT_COPYPOSTFIELDS, body.c_str());
    addHeader(c, "Content-Type: application/json");
    addHeader(c, "X-Requested-With: " + std::string(requestMarker));
    auto st = perform(c);
    if (!st) return st.error();
    return WebAnswer{*st, std::move(c.body)};
  });
}

Result<WebAnswer> PcWeb::postFile(const std::string& pathAndQuery, File& f, int64_t offset, int64_t len,
                                  const Progress& progress) {
  return authed([&]() -> Result<WebAnswer> {
    if (Status st = f.seek(offset); !st) return st.error();
    Call c = start(o_, pathAndQuery, cookie_);
    c.progress = &progress;
    c.base = offset;
    FileSource src{&f, len};
    curl_easy_setopt(c.easy.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(c.easy.get(), CURLOPT_READFUNCTION, sourceRead);
    curl_easy_setopt(c.easy.get(), CURLOPT_READDATA, &src);
    curl_easy_setopt(c.easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(len));
    addHeader(c, "Content-Type: application/octet-stream");
    addHeader(c, "X-Requested-With: " + std::string(requestMarker));
    // No "100-continue" round trip for each chunk.
    addHeader(c, "Expect:");
    auto st = perform(c);
    if (src.err) return Error{"reading the file: " + src.err->text};
    if (!st) return st.error();
    return WebAnswer{*st, std::move(c.body)};
  });
}

}  // namespace talmora::companion
