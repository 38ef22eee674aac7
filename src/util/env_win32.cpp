// The Win32 Env (the Windows build): UTF-8 paths become wide ones for the
// W calls; errors carry the errno value nearest to the Windows error, so
// callers compare the same codes on both builds.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <semaphore>
#include <type_traits>
#include <thread>
#include <utility>
#include <vector>

#include "talmora/util/env.h"
#include "talmora/util/fs.h"
#include "talmora/util/stop_wake.h"
#include "talmora/util/utf.h"

// The build's semaphores, and with them std::stop_callback's, must be the
// system's: see _GLIBCXX_USE_POSIX_SEMAPHORE in cmake/windows.cmake.
static_assert(std::is_same_v<std::__semaphore_impl, std::__platform_semaphore>);

namespace talmora {
namespace {

std::wstring wide(const std::string& s) {
  std::u16string u = utf8ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}

std::string narrow(const wchar_t* s, size_t n) {
  return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}

int errnoOf(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return EPERM;
    default:
      return EIO;
  }
}

Error lastError(const std::string& what) { return Error::fromErrno(what, errnoOf(GetLastError())); }

constexpr int64_t kEpochDiff100ns = 116444736000000000LL;  // 1601 to 1970

int64_t unixMs(const FILETIME& t) {
  const int64_t v = int64_t(uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime);
  return (v - kEpochDiff100ns) / 10000;
}
int64_t unixMs(const LARGE_INTEGER& t) { return (t.QuadPart - kEpochDiff100ns) / 10000; }

FILETIME fileTime(int64_t ms) {
  const uint64_t v = uint64_t(ms * 10000 + kEpochDiff100ns);
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

FileType typeOf(DWORD attrs) {
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return FileType::symlink;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return FileType::directory;
  if (attrs & FILE_ATTRIBUTE_DEVICE) return FileType::other;
  return FileType::regular;
}

Result<FileInfo> infoOf(HANDLE h, bool followed) {
  BY_HANDLE_FILE_INFORMATION bi;
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandle(h, &bi) || !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
    return lastError("stat");
  FileInfo fi;
  fi.type = typeOf(followed ? bi.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT : bi.dwFileAttributes);
  fi.size = int64_t(uint64_t(bi.nFileSizeHigh) << 32 | bi.nFileSizeLow);
  // Windows keeps no permission bits: a read-only attribute is the nearest.
  fi.mode = fi.type == FileType::directory ? 0755 : (bi.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  fi.mtimeMs = unixMs(bi.ftLastWriteTime);
  fi.birthMs = unixMs(bi.ftCreationTime);
  fi.changeMs = unixMs(basic.ChangeTime);
  return fi;
}

// Opens path for its metadata only; a final link is followed or not.
HANDLE openForInfo(const std::string& path, DWORD access, bool followLink) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // folders too
  if (!followLink) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, flags, nullptr);
}

class Win32File final : public File {
 public:
  explicit Win32File(int fd) : fd_(fd) {}
  ~Win32File() override {
    if (fd_ >= 0) ::_close(fd_);
  }

  Status writeAll(std::string_view data, size_t* written) override {
    size_t done = 0;
    while (done < data.size()) {
      DWORD n = 0;
      const DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
      if (!WriteFile(handle(), data.data() + done, want, &n, nullptr)) {
        if (written) *written = done;
        return lastError("write");
      }
      done += n;
    }
    if (written) *written = done;
    return {};
  }
  Result<size_t> read(char* buf, size_t n) override {
    DWORD got = 0;
    if (!ReadFile(handle(), buf, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), &got, nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE) return size_t{0};
      return lastError("read");
    }
    return static_cast<size_t>(got);
  }
  Status seek(int64_t offset) override {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    if (!SetFilePointerEx(handle(), at, nullptr, FILE_BEGIN)) return lastError("seek");
    return {};
  }
  Status sync() override {
    // A folder cannot be flushed on Windows; its entries are durable once
    // the calls that made them return.
    if (dir_) return {};
    if (!FlushFileBuffers(handle())) return lastError("fsync");
    return {};
  }
  Status dataSync() override { return sync(); }
  Status setTimes(int64_t atimeMs, int64_t mtimeMs) override {
    FILETIME a = fileTime(atimeMs), m = fileTime(mtimeMs);
    if (!SetFileTime(handle(), nullptr, &a, &m)) return lastError("set times");
    return {};
  }
  Status setMode(unsigned mode) override {
    FILE_BASIC_INFO b{};
    if (!GetFileInformationByHandleEx(handle(), FileBasicInfo, &b, sizeof b)) return lastError("chmod");
    b.FileAttributes = (mode & 0200) ? b.FileAttributes & ~FILE_ATTRIBUTE_READONLY : b.FileAttributes | FILE_ATTRIBUTE_READONLY;
    if (b.FileAttributes == 0) b.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle(), FileBasicInfo, &b, sizeof b)) return lastError("chmod");
    return {};
  }
  Result<FileInfo> info() override { return infoOf(handle(), true); }
  Status close() override {
    if (fd_ < 0) return Error::fromErrno("close", EBADF);
    const int r = ::_close(fd_);
    fd_ = -1;
    if (r != 0) return Error::fromErrno("close", errno);
    return {};
  }
  // A C runtime descriptor over the file's handle.
  int fd() const override { return fd_; }

  bool dir_ = false;

 private:
  HANDLE handle() const { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd_)); }
  int fd_;
};

// One argument as CommandLineToArgvW and the C runtime read it back.
void appendQuoted(std::wstring& cmd, const std::wstring& arg) {
  if (!cmd.empty()) cmd += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    cmd.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    cmd += c;
  }
  cmd.append(slashes * 2, L'\\');  // before the closing quote
  cmd += L'"';
}

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE x) : h(x) {}
  Handle(Handle&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
  Handle& operator=(Handle&&) = delete;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

HANDLE inheritableNul(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
}

// Starts argv with NUL for its standard streams, or out for its output.
Result<PROCESS_INFORMATION> spawn(const std::vector<std::string>& argv, HANDLE out, const wchar_t* workDir,
                                  DWORD flags) {
  if (argv.empty()) return Error::fromErrno("start", EINVAL);
  std::wstring cmd;
  for (const auto& a : argv) appendQuoted(cmd, wide(a));
  Handle in{inheritableNul(GENERIC_READ)}, nul{inheritableNul(GENERIC_WRITE)};
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in.h;
  si.hStdOutput = out ? out : nul.h;
  si.hStdError = nul.h;
  PROCESS_INFORMATION pi{};
  // The handles above are the only inheritable ones: every file and socket
  // of the program is opened without inheritance.
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, flags | CREATE_NO_WINDOW, nullptr, workDir, &si,
                      &pi))
    return lastError("start " + argv[0]);
  return pi;
}

ExitStatus waitFor(const PROCESS_INFORMATION& pi) {
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  return ExitStatus{static_cast<int>(code), 0};
}

void release(const PROCESS_INFORMATION& pi) {
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

class Win32Env final : public Env {
 public:
  Result<std::unique_ptr<File>> open(const std::string& path, int flags, unsigned mode) override {
    DWORD access = 0;
    switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
      case O_WRONLY: access = GENERIC_WRITE; break;
      case O_RDWR: access = GENERIC_READ | GENERIC_WRITE; break;
      default: access = GENERIC_READ; break;
    }
    if (flags & O_APPEND) access = (access & ~GENERIC_WRITE) | FILE_APPEND_DATA;
    DWORD disposition = OPEN_EXISTING;
    if ((flags & O_CREAT) && (flags & O_EXCL)) disposition = CREATE_NEW;
    else if ((flags & O_CREAT) && (flags & O_TRUNC)) disposition = CREATE_ALWAYS;
    else if (flags & O_CREAT) disposition = OPEN_ALWAYS;
    else if (flags & O_TRUNC) disposition = TRUNCATE_EXISTING;
    DWORD attrs = FILE_FLAG_BACKUP_SEMANTICS;  // so that a folder opens too
    if (flags & (O_NOFOLLOW | O_EXCL)) attrs |= FILE_FLAG_OPEN_REPARSE_POINT;
    if ((flags & O_CREAT) && !(mode & 0200)) attrs |= FILE_ATTRIBUTE_READONLY;
    // Other programs may read, replace and delete the file meanwhile, as on POSIX.
    HANDLE h = CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, disposition, attrs, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError("open " + path);
    BY_HANDLE_FILE_INFORMATION bi;
    const bool isDir = GetFileInformationByHandle(h, &bi) && (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    if ((flags & O_NOFOLLOW) && (bi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      CloseHandle(h);
      return Error::fromErrno("open " + path, ELOOP);
    }
    if ((flags & O_DIRECTORY) && !isDir) {
      CloseHandle(h);
      return Error::fromErrno("open " + path, ENOTDIR);
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | (flags & O_APPEND ? _O_APPEND : 0));
    if (fd < 0) {
      CloseHandle(h);
      return Error::fromErrno("open " + path, EMFILE);
    }
    auto f = std::make_unique<Win32File>(fd);
    f->dir_ = isDir;
    return std::unique_ptr<File>(std::move(f));
  }

  Result<std::unique_ptr<File>> openBeneath(const std::string& base, const std::string& rel, int flags) override {
    const std::string what = "open " + base + "/" + rel;
    if (flags & O_CREAT) return Error::fromErrno(what, EINVAL);
    if (rel.empty() || rel.front() == '/') return Error::fromErrno(what, EXDEV);
    // Each folder on the way is held open, without letting anyone delete or
    // rename it, until the file itself is open: the path checked is the path
    // opened. A reparse point (link or junction) anywhere fails.
    std::vector<Handle> held;
    std::string path = base;
    auto hold = [&](const std::string& dir) -> Status {
      Handle h{CreateFileW(wide(dir).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
      if (h.h == INVALID_HANDLE_VALUE) return lastError(what);
      BY_HANDLE_FILE_INFORMATION bi;
      if (!GetFileInformationByHandle(h.h, &bi)) return lastError(what);
      if (bi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return Error::fromErrno(what, ELOOP);
      if (!(bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return Error::fromErrno(what, ENOTDIR);
      held.push_back(std::move(h));
      return {};
    };
    // The base itself is taken as it is, a link or not; it is only held.
    {
      Handle h{CreateFileW(wide(base).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
      if (h.h == INVALID_HANDLE_VALUE) return lastError(what);
      held.push_back(std::move(h));
    }
    size_t at = 0;
    for (;;) {
      const size_t slash = rel.find('/', at);
      const std::string part = rel.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
      if (part == "..") return Error::fromErrno(what, EXDEV);
      // A backslash or ":" would name another folder, a drive or a stream,
      // and Windows drops trailing dots and spaces, opening another name.
      if (part.find_first_of("\\:") != std::string::npos ||
          (part != "." && !part.empty() && (part.back() == '.' || part.back() == ' ')))
        return Error::fromErrno(what, EINVAL);
      const bool last = slash == std::string::npos;
      if (!part.empty() && part != ".") {
        path += "\\" + part;
        if (!last) {
          if (Status st = hold(path); !st) return st.error();
        }
      }
      if (last) break;
      at = slash + 1;
    }
    return open(path, flags | O_NOFOLLOW, 0);
  }

  void hideFile(const std::string& path) override {
    // Hidden is the whole attribute set, as a folder of ours has no other.
    (void)SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_HIDDEN);
  }

  Status rename(const std::string& from, const std::string& to) override {
    if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return lastError("rename " + from + " " + to);
    return {};
  }
  Status mkdir(const std::string& path, unsigned) override {
    if (!CreateDirectoryW(wide(path).c_str(), nullptr)) return lastError("mkdir " + path);
    return {};
  }
  Status unlink(const std::string& path) override {
    if (!DeleteFileW(wide(path).c_str())) return lastError("unlink " + path);
    return {};
  }
  Status rmdir(const std::string& path) override {
    if (!RemoveDirectoryW(wide(path).c_str())) return lastError("rmdir " + path);
    return {};
  }
  Result<FileInfo> stat(const std::string& path) override { return statOf(path, true); }
  Result<FileInfo> lstat(const std::string& path) override { return statOf(path, false); }

  Result<int64_t> freeBytes(const std::string& path) override {
    ULARGE_INTEGER avail;
    if (!GetDiskFreeSpaceExW(wide(path).c_str(), &avail, nullptr, nullptr)) return lastError("statfs " + path);
    return static_cast<int64_t>(avail.QuadPart);
  }

  Result<std::vector<DirEntry>> listDir(const std::string& path) override {
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileExW(wide(path + "\\*").c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) return lastError("open " + path);
    std::vector<DirEntry> out;
    do {
      const std::wstring_view n = d.cFileName;
      if (n == L"." || n == L"..") continue;
      out.push_back(DirEntry{narrow(d.cFileName, n.size()), typeOf(d.dwFileAttributes)});
    } while (FindNextFileW(h, &d));
    const DWORD e = GetLastError();
    FindClose(h);
    if (e != ERROR_NO_MORE_FILES) return Error::fromErrno("readdir " + path, errnoOf(e));
    return out;
  }

  Status setTimes(const std::string& path, int64_t atimeMs, int64_t mtimeMs, bool followLink) override {
    Handle h{openForInfo(path, FILE_WRITE_ATTRIBUTES, followLink)};
    if (h.h == INVALID_HANDLE_VALUE) return lastError("utimes " + path);
    FILETIME a = fileTime(atimeMs), m = fileTime(mtimeMs);
    if (!SetFileTime(h.h, nullptr, &a, &m)) return lastError("utimes " + path);
    return {};
  }

  Status hardLink(const std::string& from, const std::string& to) override {
    if (!CreateHardLinkW(wide(to).c_str(), wide(from).c_str(), nullptr)) return lastError("link " + from + " " + to);
    return {};
  }

  Result<std::string> realPath(const std::string& path) override {
    Handle h{openForInfo(path, 0, true)};
    if (h.h == INVALID_HANDLE_VALUE) return lastError("realpath " + path);
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
      DWORD n = GetFinalPathNameByHandleW(h.h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
      if (n == 0) return lastError("realpath " + path);
      if (n < buf.size()) {
        buf.resize(n);
        break;
      }
      buf.resize(n + 1);
    }
    // The \\?\ prefix is the call's, not the path's.
    std::wstring_view v = buf;
    if (v.substr(0, 8) == L"\\\\?\\UNC\\") return "\\\\" + narrow(v.data() + 8, v.size() - 8);
    if (v.substr(0, 4) == L"\\\\?\\") v.remove_prefix(4);
    return narrow(v.data(), v.size());
  }

  Status start(const std::vector<std::string>& argv) override {
    auto pi = spawn(argv, nullptr, nullptr, 0);
    if (!pi) return pi.error();
    release(*pi);  // Windows keeps no record of an ended program to reap
    return {};
  }
  Result<ExitStatus> run(const std::vector<std::string>& argv) override {
    auto pi = spawn(argv, nullptr, nullptr, 0);
    if (!pi) return pi.error();
    ExitStatus st = waitFor(*pi);
    release(*pi);
    return st;
  }
  Result<std::optional<ExitStatus>> startWithin(const std::vector<std::string>& argv,
                                                std::chrono::milliseconds within) override {
    auto pi = spawn(argv, nullptr, nullptr, 0);
    if (!pi) return pi.error();
    std::optional<ExitStatus> st;
    if (WaitForSingleObject(pi->hProcess, static_cast<DWORD>(std::max<int64_t>(within.count(), 0))) == WAIT_OBJECT_0)
      st = waitFor(*pi);
    release(*pi);
    return st;
  }
  Result<ProgramOutput> runOutput(const std::vector<std::string>& argv, size_t maxBytes) override {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    Handle rd, wr;
    if (!CreatePipe(&rd.h, &wr.h, &sa, 0)) return lastError("pipe");
    SetHandleInformation(rd.h, HANDLE_FLAG_INHERIT, 0);  // the program gets only the write end
    auto pi = spawn(argv, wr.h, nullptr, 0);
    if (!pi) return pi.error();
    CloseHandle(wr.h);
    wr.h = nullptr;
    ProgramOutput out;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(rd.h, buf, sizeof buf, &n, nullptr) && n > 0) {
      if (out.out.size() < maxBytes) out.out.append(buf, std::min<size_t>(n, maxBytes - out.out.size()));
    }
    out.status = waitFor(*pi);
    release(*pi);
    return out;
  }
  Status startInNewSession(const std::vector<std::string>& argv, const std::string& workDir) override {
    if (argv.empty() || argv[0].find_first_of("/\\") == std::string::npos)
      return Error::fromErrno("start", EINVAL);
    const std::wstring dir = wide(workDir);
    auto pi = spawn(argv, nullptr, dir.c_str(), CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS);
    if (!pi) return pi.error();
    release(*pi);
    return {};
  }

  Clock& clock() override { return systemClock(); }
  void sleepFor(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
  bool sleepFor(std::chrono::milliseconds d, std::stop_token stop) override {
    return sleepUnlessStopped(d, stop);
  }

 private:
  Result<FileInfo> statOf(const std::string& path, bool follow) {
    Handle h{openForInfo(path, 0, follow)};
    if (h.h == INVALID_HANDLE_VALUE) return lastError("stat " + path);
    return infoOf(h.h, follow);
  }
};

}  // namespace

Env& Env::win32() {
  // Never destroyed: threads and static destructors may still use it.
  static Env* env = new Win32Env;
  return *env;
}

std::string executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) return narrow(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

}  // namespace talmora
