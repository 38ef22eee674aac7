#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace talmora::update {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closing is part of writing: a failed close may be a lost write.
  int release() {
    int rc = ::close(fd);
    fd = -1;
    return rc;
  }
};

Status writeAll(int fd, const char* p, size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Error::fromErrno("write " + path, errno);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

}  // namespace

std::optional<int64_t> fileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<int64_t>(st.st_size);
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

Result<int64_t> copyToFile(updfmt::Reader& r, const std::string& path, int64_t limit, unsigned mode,
                           bool* readFailed) {
  if (readFailed) *readFailed = false;
  Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode)};
  if (f.fd < 0) return Error::fromErrno("create " + path, errno);
  ::fchmod(f.fd, mode);
  auto buf = std::make_unique<char[]>(64 << 10);
  int64_t total = 0;
  while (total < limit) {
    size_t want = static_cast<size_t>(std::min<int64_t>(64 << 10, limit - total));
    Result<size_t> n = r.read(buf.get(), want);
    if (!n) {
      if (readFailed) *readFailed = true;
      return n.error();
    }
    if (*n == 0) break;
    if (Status s = writeAll(f.fd, buf.get(), *n, path); !s) return s.error();
    total += static_cast<int64_t>(*n);
  }
  if (::fsync(f.fd) != 0) return Error::fromErrno("sync " + path, errno);
  if (f.release() != 0) return Error::fromErrno("close " + path, errno);
  return total;
}

Status copyFile(const std::string& from, const std::string& to) {
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return Error::fromErrno("open " + from, errno);
  updfmt::FdReader r(in.fd);
  Result<int64_t> n = copyToFile(r, to, INT64_MAX, 0755);
  if (!n) return n.error();
  return {};
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> out;
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> d(::opendir(dir.c_str()));
  if (!d) return out;
  while (dirent* e = ::readdir(d.get())) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  return out;
}

std::string dirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string resolveLinks(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  return path;
}

}  // namespace talmora::update
