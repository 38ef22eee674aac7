#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "test_system.h"

namespace talmora::http::testing::sys {

namespace {

SOCKET sockOf(Sock s) { return static_cast<SOCKET>(s); }

void startWinsock() {
  static const bool ok = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  (void)ok;
}

std::wstring wide(const std::string& s) {
  std::wstring w(s.size(), L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), static_cast<int>(w.size()));
  w.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return w;
}

std::string tempBase() {
  wchar_t buf[MAX_PATH + 1];
  const int n = static_cast<int>(GetTempPathW(MAX_PATH + 1, buf));
  std::string out(static_cast<size_t>(n) * 3, '\0');
  const int k = WideCharToMultiByte(CP_UTF8, 0, buf, n, out.data(), static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(k > 0 ? static_cast<size_t>(k) : 0);
  return out;
}

}  // namespace

Sock dial(int port, const char* from, int rcvBuf, bool* connected) {
  startWinsock();
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (rcvBuf > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&rcvBuf), sizeof rcvBuf);
  if (from) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  *connected = ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  return static_cast<Sock>(s);
}

void closeSock(Sock s) {
  if (s != kNoSock) closesocket(sockOf(s));
}

void shutdownWrite(Sock s) { ::shutdown(sockOf(s), SD_SEND); }

long sendSome(Sock s, const char* data, size_t n) {
  return ::send(sockOf(s), data, static_cast<int>(std::min<size_t>(n, 1 << 30)), 0);
}

bool readable(Sock s, int ms) {
  WSAPOLLFD p{sockOf(s), POLLRDNORM, 0};
  return WSAPoll(&p, 1, ms) > 0;
}

long recvSome(Sock s, char* buf, size_t n) {
  return ::recv(sockOf(s), buf, static_cast<int>(std::min<size_t>(n, 1 << 30)), 0);
}

int queued(Sock s) {
  u_long n = 0;
  return ioctlsocket(sockOf(s), FIONREAD, &n) == 0 ? static_cast<int>(n) : 0;
}

bool listening(Sock s) {
  BOOL on = FALSE;
  int len = sizeof on;
  return getsockopt(sockOf(s), SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&on), &len) == 0 && on;
}

std::string addressInUseText() {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 WSAEADDRINUSE, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    LocalFree(text);
    while (!out.empty() && (out.back() == '\0' || out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
      out.pop_back();
  }
  return out.empty() ? "Winsock error 10048" : out;
}

std::string writeTempFile(const std::string& content) {
  static std::atomic<unsigned> seq{0};
  const std::string dir = tempBase() + "talmora-http-" + std::to_string(GetCurrentProcessId()) + "-" +
                          std::to_string(seq.fetch_add(1));
  CreateDirectoryW(wide(dir).c_str(), nullptr);
  const std::string path = dir + "\\f.bin";
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    DWORD put = 0;
    if (!content.empty()) WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &put, nullptr);
    CloseHandle(h);
  }
  return path;
}

void removeTempFile(const std::string& path) {
  DeleteFileW(wide(path).c_str());
  RemoveDirectoryW(wide(path.substr(0, path.rfind('\\'))).c_str());
}

int openRead(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

void closeFd(int fd) {
  if (fd >= 0) _close(fd);
}

int sizedTempFile(size_t size) {
  wchar_t name[MAX_PATH + 1];
  if (!GetTempFileNameW(wide(tempBase()).c_str(), L"tlw", 0, name)) return -1;
  // Removed when the last handle closes.
  HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(h, end, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
    CloseHandle(h);
    return -1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

// Sockets and handles have no such limit here.
Tight withoutDescriptors(const std::function<void()>&) { return Tight::noLimit; }

OpenFiles::OpenFiles(size_t) {}

OpenFiles::~OpenFiles() = default;

// The C runtime's heap keeps no running total.
bool allocatedBytes(size_t*) { return false; }

size_t threadCount() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  size_t n = 0;
  THREADENTRY32 e{};
  e.dwSize = sizeof e;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Thread32First(snap, &e); more; more = Thread32Next(snap, &e)) n += e.th32OwnerProcessID == self;
  CloseHandle(snap);
  return n;
}

size_t handleCount() {
  DWORD n = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &n) ? n : 0;
}

}  // namespace talmora::http::testing::sys
