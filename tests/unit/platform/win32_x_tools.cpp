#include "win32_x_tools.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace talmora::platform::testing {
namespace {

using namespace std::chrono_literals;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Wine shows the machine's root as drive Z:.
std::wstring winPath(const std::string& unix) {
  std::wstring w = L"Z:";
  for (char c : unix) w += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  return w;
}

std::string tmpRoot() {
  std::string t = env("TMPDIR");
  return t.empty() || t[0] != '/' ? "/tmp" : t;
}

bool writeFile(const std::string& unix, const std::string& bytes) {
  std::ofstream f(std::filesystem::path(winPath(unix)), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bool(f);
}

std::optional<std::string> readFile(const std::string& unix) {
  std::ifstream f(std::filesystem::path(winPath(unix)), std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void removeFile(const std::string& unix) { ::DeleteFileW(winPath(unix).c_str()); }

// A folder of its own for each script. Wine numbers processes alike in
// every prefix, so only a folder that this call made itself will do.
std::string newDir() {
  static std::mutex mu;
  static std::mt19937_64 rng(std::random_device{}());
  for (;;) {
    uint64_t r;
    {
      std::lock_guard lk(mu);
      r = rng();
    }
    std::string d = tmpRoot() + "/talmora-wx-" + std::to_string(r);
    if (::CreateDirectoryW(winPath(d).c_str(), nullptr)) return d;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return d;  // the script's writes then fail visibly
  }
}

std::string shQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string whyNoX() {
  if (env("DISPLAY").empty()) return "no X display: run under tests/windows/run_under_wine.sh --xvfb";
  return "";
}

UnixResult runUnix(const std::string& script, const std::string& in, std::chrono::seconds limit) {
  UnixResult r;
  const std::string dir = newDir();
  writeFile(dir + "/in", in);
  writeFile(dir + "/script.sh",
            "PATH=/usr/local/bin:/usr/bin:/bin:$PATH\nIN=" + shQuote(dir + "/in") + "\nexport PATH IN\n(\n" + script +
                "\n) >" + shQuote(dir + "/out") + " 2>" + shQuote(dir + "/err") + " </dev/null\necho $? >" +
                shQuote(dir + "/status.part") + " && mv " + shQuote(dir + "/status.part") + " " +
                shQuote(dir + "/status") + "\n");
  std::wstring cmd = L"/bin/sh \"" + winPath(dir + "/script.sh").substr(2) + L"\"";
  for (auto& c : cmd) c = c == L'\\' ? L'/' : c;  // back to the Unix path
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return r;
  // Wine's handles of a Unix process cannot be waited on: the status file
  // says when it ended.
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  auto end = std::chrono::steady_clock::now() + limit;
  std::optional<std::string> status;
  while (!(status = readFile(dir + "/status")) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  if (status) {
    r.finished = true;
    r.status = std::atoi(status->c_str());
    r.out = readFile(dir + "/out").value_or("");
    r.err = readFile(dir + "/err").value_or("");
  }
  for (const char* f : {"/in", "/script.sh", "/out", "/err", "/status"}) removeFile(dir + f);
  ::RemoveDirectoryW(winPath(dir).c_str());
  return r;
}

std::optional<std::pair<int, int>> xPointer() {
  auto r = runUnix("xdotool getmouselocation --shell");
  if (!r.finished || r.status != 0) {
    std::fprintf(stderr, "xdotool: %s, status %d: %s\n", r.finished ? "ended" : "did not end", r.status, r.err.c_str());
    return std::nullopt;
  }
  int x = -1, y = -1;
  std::istringstream s(r.out);
  for (std::string line; std::getline(s, line);) {
    if (line.rfind("X=", 0) == 0) x = std::atoi(line.c_str() + 2);
    if (line.rfind("Y=", 0) == 0) y = std::atoi(line.c_str() + 2);
  }
  if (x < 0 || y < 0) {
    std::fprintf(stderr, "xdotool said: %s\n", r.out.c_str());
    return std::nullopt;
  }
  return std::pair{x, y};
}

XclipOwner::XclipOwner(const std::string& target, const std::string& bytes) {
  // xclip may read its file after the script has ended, so the file is ours
  // and stays until xclip has gone.
  dir_ = newDir();
  file_ = dir_ + "/content";
  if (!writeFile(file_, bytes)) return;
  auto r = runUnix("xclip -quiet -selection clipboard -t " + shQuote(target) + " -i " + shQuote(file_) +
                   " >/dev/null 2>&1 &\necho $!");
  if (r.finished && r.status == 0) pid_ = std::atol(r.out.c_str());
}

XclipOwner::~XclipOwner() {
  if (pid_ > 0) runUnix("kill " + std::to_string(pid_) + " 2>/dev/null; true");
  if (!file_.empty()) removeFile(file_);
  if (!dir_.empty()) ::RemoveDirectoryW(winPath(dir_).c_str());
}

std::optional<std::string> xclipRead(const std::string& target) {
  auto r = runUnix("timeout 10 xclip -selection clipboard -t " + shQuote(target) + " -o");
  if (!r.finished || r.status != 0) return std::nullopt;
  return r.out;
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds d) {
  auto end = std::chrono::steady_clock::now() + d;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

namespace {

thread_local HookRecorder* tRecorder = nullptr;

LRESULT CALLBACK recMouse(int code, WPARAM wp, LPARAM lp) {
  if (code == HC_ACTION && tRecorder) {
    const auto& m = *reinterpret_cast<const MSLLHOOKSTRUCT*>(lp);
    HookEvent e;
    e.message = static_cast<uint32_t>(wp);
    e.x = m.pt.x, e.y = m.pt.y;
    e.mouseData = m.mouseData;
    e.flags = m.flags;
    e.extra = m.dwExtraInfo;
    tRecorder->record(e);
  }
  return ::CallNextHookEx(nullptr, code, wp, lp);
}

LRESULT CALLBACK recKey(int code, WPARAM wp, LPARAM lp) {
  if (code == HC_ACTION && tRecorder) {
    const auto& k = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(lp);
    HookEvent e;
    e.key = true;
    e.message = static_cast<uint32_t>(wp);
    e.vk = k.vkCode, e.scan = k.scanCode;
    e.flags = k.flags;
    e.extra = k.dwExtraInfo;
    tRecorder->record(e);
  }
  return ::CallNextHookEx(nullptr, code, wp, lp);
}

}  // namespace

HookRecorder::HookRecorder() {
  th_ = std::thread([this] {
    tRecorder = this;
    MSG m;
    ::PeekMessageW(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    HINSTANCE self = ::GetModuleHandleW(nullptr);
    HHOOK mh = ::SetWindowsHookExW(WH_MOUSE_LL, recMouse, self, 0);
    HHOOK kh = ::SetWindowsHookExW(WH_KEYBOARD_LL, recKey, self, 0);
    {
      std::lock_guard lk(mu_);
      threadId_ = ::GetCurrentThreadId();
      ready_ = true;
      cv_.notify_all();
    }
    while (::GetMessageW(&m, nullptr, 0, 0) > 0) {
    }
    if (mh) ::UnhookWindowsHookEx(mh);
    if (kh) ::UnhookWindowsHookEx(kh);
  });
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return ready_; });
}

HookRecorder::~HookRecorder() {
  ::PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
  th_.join();
}

void HookRecorder::record(const HookEvent& e) {
  std::lock_guard lk(mu_);
  events_.push_back(e);
  cv_.notify_all();
}

std::vector<HookEvent> HookRecorder::events() const {
  std::lock_guard lk(mu_);
  return events_;
}

bool HookRecorder::waitFor(const std::function<bool(const HookEvent&)>& pred, std::chrono::milliseconds d) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, d, [&] {
    for (const auto& e : events_)
      if (pred(e)) return true;
    return false;
  });
}

void HookRecorder::clear() {
  std::lock_guard lk(mu_);
  events_.clear();
}

void userMoveTo(int x, int y, uintptr_t extra) {
  // Normalised to 0-65535 over the primary screen; rounding up lands on
  // the pixel itself.
  const int64_t w = ::GetSystemMetrics(SM_CXSCREEN), h = ::GetSystemMetrics(SM_CYSCREEN);
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = static_cast<LONG>((x * 65536 + w - 1) / w);
  in.mi.dy = static_cast<LONG>((y * 65536 + h - 1) / h);
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  in.mi.dwExtraInfo = extra;
  ::SendInput(1, &in, sizeof in);
}

void userMouse(uint32_t flags, uint32_t mouseData, uintptr_t extra) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.mouseData = mouseData;
  in.mi.dwFlags = flags;
  in.mi.dwExtraInfo = extra;
  ::SendInput(1, &in, sizeof in);
}

void userKey(uint16_t scan, bool extended, bool down, uintptr_t extra) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wScan = scan;
  in.ki.dwFlags = KEYEVENTF_SCANCODE | (extended ? KEYEVENTF_EXTENDEDKEY : 0) | (down ? 0 : KEYEVENTF_KEYUP);
  in.ki.dwExtraInfo = extra;
  ::SendInput(1, &in, sizeof in);
}

}  // namespace talmora::platform::testing
