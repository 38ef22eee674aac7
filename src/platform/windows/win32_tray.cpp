#include "win32_tray.h"

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "linux/task_threads.h"
#include "talmora/util/utf.h"
#include "tray_menu.h"

namespace talmora::platform {
namespace {

constexpr wchar_t kClass[] = L"TalmoraTransferTray";
constexpr UINT kCallback = WM_USER + 1;  // the icon's mouse and balloon events
constexpr UINT kClose = WM_APP + 1;      // from the destructor: end the loop
constexpr UINT kIconFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
constexpr auto kStartWait = std::chrono::seconds(5);

static_assert(sizeof(NOTIFYICONDATAW) == 976, "the full notification record");

template <size_t N>
void putField(WCHAR (&field)[N], const std::string& text) {
  const std::u16string u = trayField(text, N);
  size_t i = 0;
  for (; i < u.size(); i++) field[i] = static_cast<WCHAR>(u[i]);
  field[i] = 0;
}

std::wstring wide(const std::string& s) {
  const std::u16string u = utf8ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}

// The tray whose icon is shown, for balloons.
std::mutex gShownMu;
std::weak_ptr<Win32Tray::Impl> gShown;

}  // namespace

struct Win32Tray::Impl : std::enable_shared_from_this<Impl> {
  std::mutex mu;  // guards the fields up to hooks and balloonClick
  std::condition_variable reported;
  bool started = false, done = false, ok = false;
  bool closing = false;  // the destructor runs: make no window, leave the loop
  HWND hwnd = nullptr;
  TrayHooks hooks;
  // The shell's calls may send messages back to the window while they run;
  // they hold only this lock (recursive, for a message that arrives on the
  // tray's own thread meanwhile), never mu.
  std::recursive_mutex shellMu;  // guards nid, status, wanted and added
  NOTIFYICONDATAW nid{};
  std::string status;   // set by setStatus, else empty
  bool wanted = false;  // the icon should be shown (until stop)
  bool added = false;   // the icon is shown
  // Set on the tray thread before the loop, read only there afterwards.
  UINT taskbarCreated = 0;
  HICON icon = nullptr;
  bool ownIcon = false;  // loaded from the resource: destroyed at the end
  std::function<void()> balloonClick;
  TaskThreads tasks;  // Open, Quit and balloon clicks, never on the loop
  std::jthread thread;

  void run(std::string tooltip);
  bool init(const std::string& tooltip);
  void finish();
  LRESULT handle(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  void showMenu();
  void command(int id);
  void open(const std::string& suffix) {
    std::function<void(const std::string&)> fn;
    {
      std::lock_guard lk(mu);
      fn = hooks.Open;
    }
    if (fn) tasks.run([fn, suffix] { fn(suffix); });
  }
  void removeIcon();
  Status balloon(const Notification& n);

  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (!self) return DefWindowProcW(h, msg, wp, lp);
    return self->handle(h, msg, wp, lp);
  }
};

bool Win32Tray::Impl::init(const std::string& tooltip) {
  HMODULE shell = GetModuleHandleW(L"shell32.dll");
  if (!shell || !GetProcAddress(shell, "Shell_NotifyIconW")) return false;
  HINSTANCE inst = GetModuleHandleW(nullptr);
  const UINT created = RegisterWindowMessageW(L"TaskbarCreated");
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Impl::proc;
  wc.hInstance = inst;
  wc.lpszClassName = kClass;
  if (!RegisterClassExW(&wc)) return false;
  HWND h = CreateWindowExW(0, kClass, kClass, 0, 0, 0, 0, 0, nullptr, nullptr, inst, this);
  if (!h) return false;
  // Run as administrator, the program would not hear a restarted Explorer
  // (a program of lower rights) without this.
  ChangeWindowMessageFilterEx(h, created, MSGFLT_ALLOW, nullptr);
  HICON ic = static_cast<HICON>(LoadImageW(inst, L"APP", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                           GetSystemMetrics(SM_CYSMICON), 0));
  const bool own = ic != nullptr;
  if (!ic) ic = LoadIconW(nullptr, IDI_APPLICATION);
  taskbarCreated = created;
  icon = ic;
  ownIcon = own;
  {
    std::lock_guard lk(mu);
    hwnd = h;
    if (closing) return false;
  }
  std::lock_guard lk(shellMu);
  nid.cbSize = sizeof nid;
  nid.hWnd = h;
  nid.uID = 1;
  nid.uFlags = kIconFlags;
  nid.uCallbackMessage = kCallback;
  nid.hIcon = ic;
  putField(nid.szTip, status.empty() ? tooltip : status);
  if (!Shell_NotifyIconW(NIM_ADD, &nid)) return false;
  added = wanted = true;
  return true;
}

void Win32Tray::Impl::run(std::string tooltip) {
  bool good = false;
  try {
    good = init(tooltip);
  } catch (...) {
    good = false;
  }
  if (good) {
    std::lock_guard lk(gShownMu);
    gShown = weak_from_this();
  }
  {
    std::lock_guard lk(mu);
    done = true;
    ok = good;
  }
  reported.notify_all();
  if (good) {
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  finish();
}

void Win32Tray::Impl::finish() {
  removeIcon();
  HWND h;
  {
    std::lock_guard lk(mu);
    h = hwnd;
    hwnd = nullptr;
  }
  if (h) DestroyWindow(h);
  UnregisterClassW(kClass, GetModuleHandleW(nullptr));
  if (ownIcon) DestroyIcon(icon);
}

LRESULT Win32Tray::Impl::handle(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kCallback) {
    switch (LOWORD(lp)) {
      case WM_LBUTTONUP:
      case WM_LBUTTONDBLCLK: open(""); break;
      case WM_RBUTTONUP: showMenu(); break;
      case NIN_BALLOONUSERCLICK: {
        std::function<void()> fn;
        {
          std::lock_guard lk(mu);
          fn = balloonClick;
        }
        if (fn) tasks.run(fn);
        break;
      }
      default: break;
    }
    return 0;
  }
  if (msg == WM_COMMAND) {
    command(LOWORD(wp));
    return 0;
  }
  if (msg == kClose) {
    EndMenu();
    DestroyWindow(h);
    return 0;
  }
  if (msg == WM_DESTROY) {
    removeIcon();
    {
      std::lock_guard lk(mu);
      hwnd = nullptr;
    }
    PostQuitMessage(0);
    return 0;
  }
  if (taskbarCreated != 0 && msg == taskbarCreated) {
    // Explorer came back without the icons it had: show ours again.
    std::lock_guard lk(shellMu);
    if (wanted) {
      NOTIFYICONDATAW d = nid;
      d.uFlags = kIconFlags;
      added = Shell_NotifyIconW(NIM_ADD, &d) != 0;
    }
    return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

void Win32Tray::Impl::showMenu() {
  std::function<bool()> ru;
  HWND h;
  {
    std::lock_guard lk(mu);
    ru = hooks.RuMenu;
    h = hwnd;
  }
  if (!h) return;
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  for (const TrayMenuItem& item : trayMenu(ru && ru())) {
    if (item.separator) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(item.id), wide(item.label).c_str());
    }
  }
  POINT pt{};
  GetCursorPos(&pt);
  // So that the menu closes when the user clicks elsewhere.
  SetForegroundWindow(h);
  const int chosen =
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, pt.x, pt.y, 0, h, nullptr);
  PostMessageW(h, WM_NULL, 0, 0);
  DestroyMenu(menu);
  bool ending;
  {
    std::lock_guard lk(mu);
    ending = closing;
  }
  if (chosen != 0 && !ending) command(chosen);
}

void Win32Tray::Impl::command(int id) {
  if (id == kTrayOpen) return open("");
  if (id == kTrayUpdates) return open("?update=1");
  if (id == kTrayQuit) {
    std::function<void()> quit;
    {
      std::lock_guard lk(mu);
      quit = hooks.Quit;
    }
    removeIcon();
    if (quit) tasks.run(quit);
  }
}

void Win32Tray::Impl::removeIcon() {
  std::lock_guard lk(shellMu);
  wanted = false;
  if (!added) return;
  NOTIFYICONDATAW d = nid;
  Shell_NotifyIconW(NIM_DELETE, &d);
  added = false;
}

Status Win32Tray::Impl::balloon(const Notification& n) {
  std::lock_guard lk(shellMu);
  if (!added) return Error{"no tray icon is shown"};
  NOTIFYICONDATAW d = nid;
  d.uFlags = NIF_INFO;
  putField(d.szInfoTitle, n.title);
  putField(d.szInfo, n.text);
  d.dwInfoFlags = NIIF_INFO;
  {
    std::lock_guard lk2(mu);
    balloonClick = n.onClick;
  }
  if (!Shell_NotifyIconW(NIM_MODIFY, &d)) return Error{"the balloon was not shown"};
  return {};
}

Win32Tray::Win32Tray() : impl_(std::make_shared<Impl>()) {}

Win32Tray::~Win32Tray() {
  {
    std::lock_guard lk(impl_->mu);
    impl_->closing = true;
    if (impl_->hwnd) PostMessageW(impl_->hwnd, kClose, 0, 0);
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->tasks.wait();
}

bool Win32Tray::start(TrayHooks hooks, const std::string& tooltip) {
  std::unique_lock lk(impl_->mu);
  if (impl_->started) return false;
  impl_->started = true;
  impl_->hooks = std::move(hooks);
  // Window messages go to the thread that made the window: this one, for
  // the tray's whole life.
  impl_->thread = std::jthread([impl = impl_.get(), tooltip] { impl->run(tooltip); });
  impl_->reported.wait_for(lk, kStartWait, [&] { return impl_->done; });
  return impl_->done && impl_->ok;
}

void Win32Tray::stop() { impl_->removeIcon(); }

void Win32Tray::setStatus(const std::string& status) {
  std::lock_guard lk(impl_->shellMu);
  impl_->status = status;
  putField(impl_->nid.szTip, status);
  if (!impl_->added) return;
  NOTIFYICONDATAW d = impl_->nid;
  d.uFlags = NIF_TIP;
  Shell_NotifyIconW(NIM_MODIFY, &d);
}

Status Win32Balloons::notify(Notification n) {
  std::shared_ptr<Win32Tray::Impl> t;
  {
    std::lock_guard lk(gShownMu);
    t = gShown.lock();
  }
  if (!t) return Error{"no tray icon is shown"};
  return t->balloon(n);
}

}  // namespace talmora::platform
