#pragma once
// Hands a folder to the file manager and a web address to the browser.
// Neither waits for the program it starts beyond a failure it reports at
// once. Implementations are thread-safe.
#include <string>

#include "talmora/util/result.h"

namespace talmora::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Fails when the file manager could not be started or said at once that
  // it cannot open the folder (key "open_failed").
  virtual Status openFolder(const std::string& path) = 0;
  // Fails when the browser could not be started.
  virtual Status openBrowser(const std::string& url) = 0;
};

}  // namespace talmora::platform
