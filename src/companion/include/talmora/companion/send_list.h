#pragma once
// A path handed to `send`, turned into the files to upload: a file as itself
// under its own name, a folder as the files beneath it under the folder's
// name and their paths inside it. Reads the file system through the Env;
// no state.
#include <cstdint>
#include <string>
#include <vector>

#include "talmora/util/env.h"
#include "talmora/util/result.h"

namespace talmora::companion {

struct SendFile {
  std::string path;  // where it is read
  std::string rel;   // its "/"-separated path on the PC ("Photos/2024/a.jpg")
  int64_t size = 0;
  int64_t mtimeMs = 0;
};

struct SendSet {
  std::vector<SendFile> files;  // a folder's in walk order (names sorted)
  int64_t bytes = 0;
  size_t unreadable = 0;  // files or sub-folders inside a folder that cannot be read: left out
  size_t unusual = 0;     // links, devices, sockets and pipes inside a folder: left out
};

// The files of an absolute path. A path that does not exist, cannot be read,
// is neither a file nor a folder (a link to one counts as it), or a folder
// with nothing to send fails with a text saying which.
Result<SendSet> listForSending(Env& env, const std::string& path);

// The name a path is sent under: its last part, or for "." and ".." the
// real folder's name; empty for the root.
std::string sentName(Env& env, const std::string& path);

}  // namespace talmora::companion
