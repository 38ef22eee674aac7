#include "files.h"

#include "exe_rules.h"

#include <cerrno>
#include <memory>

namespace talmora::update {

Result<size_t> FileReaderAt::readAt(char* buf, size_t n, int64_t offset) {
  if (Status s = f_.seek(offset); !s) return s.error();
  // Readers at an offset give fewer bytes only at the end.
  size_t done = 0;
  while (done < n) {
    Result<size_t> got = f_.read(buf + done, n - done);
    if (!got) return got.error();
    if (*got == 0) break;
    done += *got;
  }
  return done;
}

std::optional<int64_t> fileSize(Env& env, const std::string& path) {
  Result<FileInfo> fi = env.stat(path);
  if (!fi || fi->type != FileType::regular) return std::nullopt;
  return fi->size;
}

bool fileExists(Env& env, const std::string& path) { return static_cast<bool>(env.lstat(path)); }

bool removeFile(Env& env, const std::string& path) {
  Status s = env.unlink(path);
  return s || s.error().code == ENOENT;
}

Result<int64_t> copyToFile(Env& env, updfmt::Reader& r, const std::string& path, int64_t limit, unsigned mode,
                           bool* readFailed) {
  if (readFailed) *readFailed = false;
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

Status copyFile(Env& env, const std::string& from, const std::string& to) {
  auto in = env.open(from, O_RDONLY);
  if (!in) return in.error();
  FileReader r(**in);
  Result<int64_t> n = copyToFile(env, r, to, INT64_MAX, 0755);
  if (!n) return n.error();
  return {};
}

std::vector<std::string> listNames(Env& env, const std::string& dir) {
  std::vector<std::string> out;
  if (auto entries = env.listDir(dir)) {
    for (DirEntry& e : *entries) out.push_back(std::move(e.name));
  }
  return out;
}

std::string dirOf(const std::string& path) {
  size_t slash = path.size();
  while (slash > 0 && !isPathSeparator(path[slash - 1])) --slash;
  if (slash == 0) return ".";
  if (slash == 1) return path.substr(0, 1);
  // "C:\x.exe" lies in "C:\"; "C:" alone is a drive's current folder.
  if (slash == 3 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, slash - 1);
}

std::string resolveLinks(Env& env, const std::string& path) {
  Result<std::string> real = env.realPath(path);
  return real ? *real : path;
}

}  // namespace talmora::update
