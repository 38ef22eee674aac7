#include "talmora/util/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace talmora {

Error Error::fromErrno(std::string prefix, int err) {
  Error e;
  e.text = prefix.empty() ? std::string(std::strerror(err)) : prefix + ": " + std::strerror(err);
  e.code = err;
  return e;
}

namespace {
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::fromErrno("write " + path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}
}  // namespace

Result<std::string> readFile(const std::string& path, size_t maxBytes) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return Error::fromErrno("open " + path, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::fromErrno("read " + path, errno);
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > maxBytes) return Error{"file too large: " + path};
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  std::string tmp = path + ".tmp";
  {
    Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode)};
    if (f.fd < 0) return Error::fromErrno("create " + tmp, errno);
    ::fchmod(f.fd, mode);
    if (auto s = writeAll(f.fd, data, tmp); !s) return s;
    if (::fsync(f.fd) != 0) return Error::fromErrno("sync " + tmp, errno);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Error::fromErrno("rename " + tmp, e);
  }
  return syncDir(std::filesystem::path(path).parent_path().string());
}

Status writeFileInPlace(const std::string& path, std::string_view data, unsigned mode) {
  Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode)};
  if (f.fd < 0) return Error::fromErrno("open " + path, errno);
  return writeAll(f.fd, data, path);
}

Status makeDirs(const std::string& path, unsigned mode) {
  std::error_code ec;
  std::filesystem::path p(path);
  std::filesystem::path cur;
  for (const auto& part : p) {
    cur /= part;
    if (cur.empty() || cur == cur.root_path()) continue;
    if (::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return Error::fromErrno("mkdir " + cur.string(), errno);
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Error::fromErrno("mkdir " + path, errno);
  if (!S_ISDIR(st.st_mode)) return Error::fromErrno("mkdir " + path, ENOTDIR);
  return {};
}

Status syncDir(const std::string& path) {
  Fd f{::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (f.fd < 0) return Error::fromErrno("open " + path, errno);
  if (::fsync(f.fd) != 0 && errno != EINVAL) return Error::fromErrno("sync " + path, errno);
  return {};
}

std::string executableDir() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  return p.parent_path().string();
}

}  // namespace talmora
