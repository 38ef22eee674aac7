#include "talmora/service/recv/unique_path.h"

#include <sys/stat.h>

#include <cerrno>

namespace talmora {

Result<std::string> uniquePath(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string stem = name, ext;
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  for (int n = 1; n <= kUniquePathTries; ++n) {
    std::string cand = folder + stem + " (" + std::to_string(n) + ")" + ext;
    struct stat st;
    if (::lstat(cand.c_str(), &st) != 0 && errno == ENOENT) return cand;
  }
  return Error{"no free name for " + path};
}

}  // namespace talmora
