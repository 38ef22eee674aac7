#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "talmora/util/env.h"

namespace talmora::update {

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
  Env& env = Env::posix();
  auto f = env.open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!f) return Error::fromErrno("create " + path, f.error().code);
  // An existing file keeps its old mode through O_CREAT, and the umask trims a new one.
  if (Status s = (*f)->setMode(mode); !s) return Error::fromErrno("chmod " + path, s.error().code);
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
    if (Status s = (*f)->writeAll(std::string_view(buf.get(), *n)); !s) {
      return Error::fromErrno("write " + path, s.error().code);
    }
    total += static_cast<int64_t>(*n);
  }
  if (Status s = (*f)->sync(); !s) return Error::fromErrno("sync " + path, s.error().code);
  // Closing is part of writing: a failed close may be a lost write.
  if (Status s = (*f)->close(); !s) return Error::fromErrno("close " + path, s.error().code);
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
