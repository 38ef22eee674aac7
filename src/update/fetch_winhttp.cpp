// The update's HTTP client over WinHTTP (the Windows build). Requests run in
// WinHTTP's asynchronous mode, so the calling thread waits for each step on
// its own condition variable and can end it at once: a stop, the overall
// time-out or the stall guard closes the request handle and returns without
// waiting for WinHTTP to let go of it (Wine's ends a blocked read only at
// its time-out). What WinHTTP may still touch then, the callback's record
// and the read buffer, is shared with the callback until the handle's last
// notice. Certificates are checked by WinHTTP against the system's store;
// no security flag is ever lowered.
#include <windows.h>
#include <shlwapi.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "fetch.h"
#include "talmora/update/errors.h"
#include "talmora/util/stop_wake.h"
#include "talmora/util/utf.h"

namespace talmora::update {
namespace {

constexpr DWORD kBlock = 64 << 10;
constexpr auto kTick = std::chrono::milliseconds(250);

std::wstring wide(const std::string& s) {
  std::u16string u = utf8ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}

std::string narrow(const wchar_t* s, size_t n) {
  return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}

// The reasons a person can act on; the number stays for the rest.
std::string winhttpText(DWORD e, DWORD secureFlags) {
  if (secureFlags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return "certificate not trusted";
  if (secureFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return "certificate is for another host";
  if (secureFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return "certificate expired or not yet valid";
  if (secureFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return "certificate revoked";
  if (secureFlags) return "certificate rejected";
  switch (e) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // Wine passes on the socket's own error
      return "timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "host name not resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
      return "could not connect";
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return "connection reset";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "invalid server response";
    case ERROR_WINHTTP_SECURE_INVALID_CA: return "certificate not trusted";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "certificate is for another host";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "certificate expired or not yet valid";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: return "certificate revoked";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CERT: return "certificate rejected";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "secure channel failed (certificate or TLS)";
    default: return "WinHTTP error " + std::to_string(e);
  }
}

// What the status callback tells the waiting thread, and the buffer reads
// land in. Held by the exchange and by the callback, which lets go at the
// request handle's closing notice, the last one WinHTTP sends.
struct Progress {
  std::atomic<int> refs{2};
  std::string buf = std::string(kBlock, '\0');
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;    // the step in flight has completed
  DWORD err = 0;        // its error, 0 for none
  DWORD bytes = 0;      // what a read brought
  DWORD secure = 0;     // certificate problems seen on the way

  void release() {
    if (refs.fetch_sub(1) == 1) delete this;
  }
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* p = reinterpret_cast<Progress*>(context);
  if (!p) return;
  std::lock_guard lk(p->mu);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      p->done = true;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      p->bytes = length;
      p->done = true;
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      p->bytes = info ? *static_cast<DWORD*>(info) : 0;
      p->done = true;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      p->err = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      p->done = true;
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info && length >= sizeof(DWORD)) p->secure |= *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      break;
    default:
      return;
  }
  p->cv.notify_all();
}

void CALLBACK onStatusOuter(HINTERNET h, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  onStatus(h, context, status, info, length);
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING && context) reinterpret_cast<Progress*>(context)->release();
}

using Tick = std::function<std::optional<Error>()>;

// One GET, its steps driven from the calling thread.
class Exchange {
 public:
  Exchange(std::stop_token stop, Tick tick) : stop_(std::move(stop)), tick_(std::move(tick)), p_(new Progress) {}
  ~Exchange() {
    close();
    p_->release();
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Opens the request. timeoutMs bounds each step of WinHTTP's own; an
  // abandoned step ends by it at the latest.
  Status open(const std::string& url, const ClientOptions& co, int timeoutMs) {
    std::wstring u = wide(url);
    URL_COMPONENTS c{};
    c.dwStructSize = sizeof c;
    c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength = c.dwSchemeLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(u.c_str(), 0, 0, &c)) return fail(GetLastError(), "bad url");
    if (c.nScheme != INTERNET_SCHEME_HTTP && c.nScheme != INTERNET_SCHEME_HTTPS) return Error{"bad url"};
    const std::wstring host(c.lpszHostName, c.dwHostNameLength);
    std::wstring path(c.lpszUrlPath, c.dwUrlPathLength);
    path.append(c.lpszExtraInfo, c.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    session_ = WinHttpOpen(wide(co.userAgent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!session_) return fail(GetLastError());
    WinHttpSetTimeouts(session_, timeoutMs, timeoutMs, timeoutMs, timeoutMs);
    connect_ = WinHttpConnect(session_, host.c_str(), c.nPort, 0);
    if (!connect_) return fail(GetLastError());
    request_ = WinHttpOpenRequest(connect_, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES,
                                  c.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    if (!request_) return fail(GetLastError());
    // The wait for the answer's head has a time-out of its own.
    DWORD head = static_cast<DWORD>(timeoutMs);
    WinHttpSetOption(request_, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head, sizeof head);
    DWORD_PTR ctx = reinterpret_cast<DWORD_PTR>(p_);
    if (!WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &ctx, sizeof ctx) ||
        WinHttpSetStatusCallback(request_, onStatusOuter, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0) ==
            WINHTTP_INVALID_STATUS_CALLBACK) {
      return fail(GetLastError());
    }
    callback_ = true;
    return {};
  }

  // Sends the request with the extra header lines ("Name: value\r\n"...)
  // and waits for the answer's head; returns its status.
  Result<DWORD> send(const std::wstring& headers) {
    begin();
    if (!WinHttpSendRequest(request_, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
      return fail(GetLastError());
    if (Status s = await(); !s) return s.error();
    begin();
    if (!WinHttpReceiveResponse(request_, nullptr)) return fail(GetLastError());
    if (Status s = await(); !s) return s.error();
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return fail(GetLastError());
    return status;
  }

  // Up to kBlock bytes of the body, valid until the next read; empty at
  // its end.
  Result<std::string_view> read(DWORD n) {
    // Asking what has arrived first makes the read return with it; a read
    // alone may wait to fill the whole buffer (Wine's does).
    begin();
    if (!WinHttpQueryDataAvailable(request_, nullptr)) return fail(GetLastError());
    if (Status s = await(); !s) return s.error();
    DWORD avail = 0;
    {
      std::lock_guard lk(p_->mu);
      avail = p_->bytes;
    }
    if (avail == 0) return std::string_view();
    begin();
    if (!WinHttpReadData(request_, p_->buf.data(), std::min({n, kBlock, avail}), nullptr)) return fail(GetLastError());
    if (Status s = await(); !s) return s.error();
    std::lock_guard lk(p_->mu);
    return std::string_view(p_->buf.data(), p_->bytes);
  }

  // Closes the handles. A step still in flight ends on WinHTTP's side.
  void close() {
    if (request_) {
      WinHttpCloseHandle(request_);
      request_ = nullptr;
      // Without a callback no closing notice comes to let go of its share.
      if (!callback_) p_->release();
    }
    if (connect_) WinHttpCloseHandle(connect_);
    if (session_) WinHttpCloseHandle(session_);
    connect_ = session_ = nullptr;
  }

 private:
  void begin() {
    std::lock_guard lk(p_->mu);
    p_->done = false;
    p_->err = 0;
  }

  Error fail(DWORD e, std::string_view fallback = {}) {
    DWORD secure = 0;
    {
      std::lock_guard lk(p_->mu);
      secure = p_->secure;
    }
    if (!fallback.empty() && !secure) return Error{std::string(fallback)};
    return Error{winhttpText(e, secure)};
  }

  // Waits for the step in flight; a stop or the tick's error ends it first
  // (the caller then closes the request, which abandons the step).
  Status await() {
    DWORD err = 0;
    {
      StopWake wake(stop_, p_->mu, p_->cv);
      std::unique_lock lk(p_->mu);
      for (;;) {
        if (p_->done) break;
        if (stop_.stop_requested()) return updErr(error::cancel);
        if (tick_) {
          lk.unlock();
          std::optional<Error> e = tick_();
          lk.lock();
          if (e) return *e;
          if (p_->done) break;
        }
        p_->cv.wait_for(lk, kTick, [this] { return p_->done || stop_.stop_requested(); });
      }
      err = p_->err;
    }
    if (err) return fail(err);
    return {};
  }

  std::stop_token stop_;
  Tick tick_;
  Progress* p_;
  bool callback_ = false;
  HINTERNET session_ = nullptr;
  HINTERNET connect_ = nullptr;
  HINTERNET request_ = nullptr;
};

}  // namespace

Result<SmallAnswer> getSmall(const std::string& url, const ClientOptions& co, size_t limit,
                             std::chrono::milliseconds timeout, std::stop_token stop) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Exchange x(stop, [deadline]() -> std::optional<Error> {
    if (std::chrono::steady_clock::now() >= deadline) return Error{"timed out"};
    return std::nullopt;
  });
  const int ms = static_cast<int>(std::min<int64_t>(timeout.count(), INT32_MAX));
  if (Status s = x.open(url, co, ms); !s) return s.error();
  Result<DWORD> status = x.send(L"Cache-Control: no-cache\r\n");
  if (!status) return status.error();
  SmallAnswer a;
  a.status = static_cast<long>(*status);
  while (a.body.size() < limit) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(kBlock, limit - a.body.size()));
    Result<std::string_view> got = x.read(want);
    if (!got) return got.error();
    if (got->empty()) break;
    a.body.append(*got);
  }
  return a;
}

Status rangeTransfer(const RangeJob& job, const ClientOptions& co) {
  Clock& clock = job.env->clock();
  auto lastData = clock.steadyNow();
  Exchange x(job.cancel, [&]() -> std::optional<Error> {
    if (clock.steadyNow() - lastData >= job.stall) return updErr(error::net, "stalled");
    return std::nullopt;
  });
  // No overall time-out: the stall guard ends a transfer that brings
  // nothing. WinHTTP's own step time-outs come a little later, so that the
  // guard decides and a step it abandons still ends.
  const int ms = static_cast<int>(std::min<int64_t>(job.stall.count() + 15000, INT32_MAX));
  if (Status s = x.open(job.url, co, ms); !s) return s.error().ec ? s.error() : updErr(error::net, s.error().text);
  std::wstring headers;
  if (job.offset > 0) headers = L"Range: bytes=" + std::to_wstring(job.offset) + L"-\r\n";
  Result<DWORD> status = x.send(headers);
  if (!status) return status.error().ec ? status.error() : updErr(error::net, status.error().text);

  int flags = O_WRONLY | O_CREAT;
  int64_t count = 0;
  if (*status == 200) {
    flags |= O_TRUNC;
  } else if (*status == 206) {
    flags |= O_APPEND;
    count = job.offset;
  } else if (*status == 404) {
    return updErr(error::server, "404");
  } else {
    return updErr(error::net, std::to_string(*status));
  }
  // Closed with this scope, whatever ends the transfer.
  auto file = job.env->open(job.partPath, flags, 0600);
  if (!file) return updErr(error::disk, file.error().text);

  for (;;) {
    Result<std::string_view> got = x.read(kBlock);
    if (!got) return got.error().ec ? got.error() : updErr(error::net, got.error().text);
    if (got->empty()) break;
    if (count + static_cast<int64_t>(got->size()) > job.expected) return updErr(error::bad, "too long");
    if (Status s = (*file)->writeAll(*got); !s) return updErr(error::disk, s.error().text);
    count += static_cast<int64_t>(got->size());
    lastData = clock.steadyNow();
    if (job.progress) job.progress(count);
  }
  if (count < job.expected) return updErr(error::net, "short");
  return {};
}

Result<std::string> resolveURL(const std::string& base, const std::string& ref) {
  const std::wstring b = wide(base), r = wide(ref);
  std::wstring out(b.size() + r.size() + 64, L'\0');
  DWORD len = static_cast<DWORD>(out.size());
  HRESULT hr = UrlCombineW(b.c_str(), r.c_str(), out.data(), &len, 0);
  if (hr == E_POINTER) {
    out.resize(len + 1);
    len = static_cast<DWORD>(out.size());
    hr = UrlCombineW(b.c_str(), r.c_str(), out.data(), &len, 0);
  }
  if (FAILED(hr)) return Error{"bad url"};
  std::string s = narrow(out.c_str(), len);
  // Schemes are case-insensitive; the rest of the program compares them lower-case.
  for (char& ch : s) {
    if (ch == ':') break;
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return s;
}

}  // namespace talmora::update
