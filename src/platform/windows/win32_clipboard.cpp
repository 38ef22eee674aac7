#include "win32_clipboard.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "talmora/desk/errors.h"
#include "talmora/desk/task_group.h"
#include "talmora/util/utf.h"
#ifdef TALMORA_HAVE_DIB_PNG
#include "talmora/desk/dib_png.h"
#endif

namespace talmora::platform {
namespace {

constexpr wchar_t kClassName[] = L"TalmoraClipWatch";
constexpr int kOpenAttempts = 12;
constexpr auto kOpenPause = std::chrono::milliseconds(10);

// Another program may hold the clipboard open for a moment.
bool openClipboard() {
  for (int i = 1;; i++) {
    if (::OpenClipboard(nullptr)) return true;
    if (i == kOpenAttempts) return false;
    std::this_thread::sleep_for(kOpenPause);
  }
}

struct Closer {
  ~Closer() { ::CloseClipboard(); }
};

// At most cap bytes of a clipboard handle's data; empty when there is none.
std::string handleBytes(HANDLE h, size_t cap) {
  if (!h) return {};
  SIZE_T n = ::GlobalSize(h);
  const void* p = ::GlobalLock(h);
  if (!p) return {};
  std::string out(static_cast<const char*>(p), std::min<size_t>(n, cap));
  ::GlobalUnlock(h);
  return out;
}

// Zero bytes or a failed allocation place nothing.
void place(UINT format, const void* data, size_t n) {
  if (n == 0) return;
  HGLOBAL g = ::GlobalAlloc(GMEM_MOVEABLE, n);
  if (!g) return;
  void* p = ::GlobalLock(g);
  if (!p) {
    ::GlobalFree(g);
    return;
  }
  std::memcpy(p, data, n);
  ::GlobalUnlock(g);
  // Once placed the block is the clipboard's; until then it is ours.
  if (!::SetClipboardData(format, g)) ::GlobalFree(g);
}

}  // namespace

struct Win32Clipboard::Impl {
  UINT pngFmt = 0;  // 0 when "PNG" could not be registered

  std::mutex mu;  // guards watcher and the listener's fields below
  std::function<void()> watcher;
  bool listenerStarted = false;
  bool ready = false;
  std::condition_variable readyCv;
  DWORD threadId = 0;
  std::atomic<bool> listening{false};
  std::jthread listener;
  desk::TaskGroup reports;  // waited for once the listener has ended

  ~Impl() {
    stopListener();
    reports.wait();
  }

  void report() {
    reports.run([this](std::stop_token) {
      std::function<void()> cb;
      {
        std::lock_guard lk(mu);
        cb = watcher;
      }
      if (cb) cb();
    });
  }

  static LRESULT CALLBACK windowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      ::SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    } else if (msg == WM_CLIPBOARDUPDATE) {
      if (auto* self = reinterpret_cast<Impl*>(::GetWindowLongPtrW(w, GWLP_USERDATA))) self->report();
      return 0;
    }
    return ::DefWindowProcW(w, msg, wp, lp);
  }

  void listen() {
    MSG m;
    // The queue first, so that the stop's WM_QUIT always finds it.
    ::PeekMessageW(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    HINSTANCE inst = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = inst;
    wc.lpszClassName = kClassName;
    // A second clipboard of the process finds the class already there.
    bool haveClass = ::RegisterClassExW(&wc) || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    HWND w = haveClass ? ::CreateWindowExW(0, kClassName, kClassName, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, inst, this)
                       : nullptr;
    if (w && ::AddClipboardFormatListener(w)) listening = true;
    {
      std::lock_guard lk(mu);
      threadId = ::GetCurrentThreadId();
      ready = true;
      readyCv.notify_all();
    }
    if (w) {
      while (::GetMessageW(&m, nullptr, 0, 0) > 0) ::DispatchMessageW(&m);
      if (listening) ::RemoveClipboardFormatListener(w);
      listening = false;
      ::DestroyWindow(w);
    }
  }

  // Under mu.
  void startListener(std::unique_lock<std::mutex>& lk) {
    if (listenerStarted) return;
    listenerStarted = true;
    try {
      listener = std::jthread([this] { listen(); });
    } catch (const std::system_error&) {
      return;  // no reports; reading and writing still work
    }
    readyCv.wait(lk, [&] { return ready; });
  }

  void stopListener() {
    DWORD id;
    {
      std::lock_guard lk(mu);
      if (!listener.joinable()) return;
      id = threadId;
    }
    ::PostThreadMessageW(id, WM_QUIT, 0, 0);
    listener.join();
  }
};

Win32Clipboard::Win32Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Win32Clipboard::~Win32Clipboard() = default;

Result<std::shared_ptr<Win32Clipboard>> Win32Clipboard::open() {
  auto impl = std::make_unique<Impl>();
  impl->pngFmt = ::RegisterClipboardFormatW(L"PNG");
  return std::shared_ptr<Win32Clipboard>(new Win32Clipboard(std::move(impl)));
}

std::optional<desk::ClipData> Win32Clipboard::Read() {
  if (!openClipboard()) return std::nullopt;
  Closer closer;
  const UINT png = impl_->pngFmt;
  if (png && ::IsClipboardFormatAvailable(png)) {
    std::string b = handleBytes(::GetClipboardData(png), kReadCap);
    if (!b.empty()) return desk::ClipData{desk::kClipImage, std::move(b)};
  }
#ifdef TALMORA_HAVE_DIB_PNG
  const bool v5 = ::IsClipboardFormatAvailable(CF_DIBV5);
  if (v5 || ::IsClipboardFormatAvailable(CF_DIB)) {
    // The whole bitmap: cutting it would only make it unreadable.
    std::string dib = handleBytes(::GetClipboardData(v5 ? CF_DIBV5 : CF_DIB), SIZE_MAX);
    if (auto p = desk::dibToPNG(dib)) return desk::ClipData{desk::kClipImage, std::move(*p)};
  }
#endif
  if (::IsClipboardFormatAvailable(CF_UNICODETEXT)) {
    // Each unit gives at least one byte of UTF-8, so a cut text stays too big.
    std::string b = handleBytes(::GetClipboardData(CF_UNICODETEXT), kReadCap * 2);
    std::u16string u(b.size() / 2, u'\0');
    std::memcpy(u.data(), b.data(), u.size() * 2);
    if (auto nul = u.find(u'\0'); nul != std::u16string::npos) u.resize(nul);
    std::string t = utf16ToUtf8(u);
    if (!t.empty()) return desk::ClipData{desk::kClipText, std::move(t)};
  }
  return std::nullopt;
}

void Win32Clipboard::Watch(std::function<void()> cb) {
  if (!cb) {
    {
      std::lock_guard lk(impl_->mu);
      impl_->watcher = nullptr;
    }
    impl_->reports.wait();
    return;
  }
  std::unique_lock lk(impl_->mu);
  impl_->watcher = std::move(cb);
  impl_->startListener(lk);
}

Status Win32Clipboard::Write(const desk::ClipData& d) {
  if (!openClipboard()) return desk::makeError(desk::error::clipboard_busy);
  Closer closer;
  ::EmptyClipboard();
  if (d.Format == desk::kClipText) {
    if (d.Bytes.find('\0') != std::string::npos) return Error{"clipboard text holds a NUL byte"};
    std::u16string u = utf8ToUtf16(d.Bytes);
    place(CF_UNICODETEXT, u.c_str(), (u.size() + 1) * sizeof(char16_t));
  } else if (d.Format == desk::kClipImage) {
    if (impl_->pngFmt) place(impl_->pngFmt, d.Bytes.data(), d.Bytes.size());
#ifdef TALMORA_HAVE_DIB_PNG
    if (auto dib = desk::pngToDIB(d.Bytes)) place(CF_DIB, dib->data(), dib->size());
#endif
  }
  return {};
}

bool Win32Clipboard::listening() const { return impl_->listening; }

}  // namespace talmora::platform
