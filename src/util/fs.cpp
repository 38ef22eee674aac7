#include "talmora/util/fs.h"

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

// Paths are UTF-8 on every build; std::filesystem would read a plain string
// in the Windows code page.
std::filesystem::path fsPath(const std::string& p) { return std::filesystem::path(std::u8string(p.begin(), p.end())); }
std::string utf8Of(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

std::string parentOf(const std::string& path) { return utf8Of(fsPath(path).parent_path()); }

// Writes, syncs and closes; the first failure wins.
Status writeSyncClose(File& f, std::string_view data) {
  Status st = f.writeAll(data);
  if (st) st = f.sync();
  Status closed = f.close();
  return st ? closed : st;
}

}  // namespace

Result<std::string> readFile(Env& env, const std::string& path, size_t maxBytes) {
  auto f = env.open(path, O_RDONLY);
  if (!f) return f.error();
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = (*f)->read(buf, sizeof buf);
    if (!n) return n.error();
    if (*n == 0) break;
    if (out.size() + *n > maxBytes) return Error{"file too large: " + path};
    out.append(buf, *n);
  }
  return out;
}

Status writeFileAtomic(Env& env, const std::string& path, std::string_view data, unsigned mode) {
  const std::string tmp = path + ".tmp";
  {
    auto f = env.open(tmp, O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (!f) return f.error();
    // An older ".tmp" keeps its own bits through O_CREAT.
    Status st = (*f)->setMode(mode);
    if (st) st = writeSyncClose(**f, data);
    if (!st) {
      // A half-written copy must not stay behind next to the real file.
      (void)env.unlink(tmp);
      return st;
    }
  }
  if (Status st = env.rename(tmp, path); !st) {
    (void)env.unlink(tmp);
    return st;
  }
  return syncDir(env, parentOf(path));
}

Status writeFileInPlace(Env& env, const std::string& path, std::string_view data, unsigned mode) {
  auto f = env.open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!f) return f.error();
  Status st = (*f)->writeAll(data);
  Status closed = (*f)->close();
  return st ? closed : st;
}

Status writeFileExclusive(Env& env, const std::string& path, std::string_view data, unsigned mode) {
  auto f = env.open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  if (!f) return f.error();
  Status st = writeSyncClose(**f, data);
  if (!st) (void)env.unlink(path);
  return st;
}

Status makeDirs(Env& env, const std::string& path, unsigned mode) {
  std::filesystem::path cur;
  for (const auto& part : fsPath(path)) {
    cur /= part;
    if (cur.empty() || cur == cur.root_path()) continue;
    if (Status st = env.mkdir(utf8Of(cur), mode); !st && st.error().code != EEXIST) return st;
  }
  auto fi = env.stat(path);
  if (!fi) return Error::fromErrno("mkdir " + path, fi.error().code);
  if (fi->type != FileType::directory) return Error::fromErrno("mkdir " + path, ENOTDIR);
  return {};
}

Status syncDir(Env& env, const std::string& path) {
  auto f = env.open(path.empty() ? "." : path, O_RDONLY | O_DIRECTORY);
  if (!f) return f.error();
  // Some file systems cannot sync a folder and say so with EINVAL.
  if (Status st = (*f)->sync(); !st && st.error().code != EINVAL) return st;
  return {};
}

std::string executableDir() {
  const std::string exe = executablePath();
  if (exe.empty()) return ".";
  return std::filesystem::path(exe).parent_path().string();
}

}  // namespace talmora
