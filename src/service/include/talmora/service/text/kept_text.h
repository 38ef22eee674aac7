#pragma once
// The file that keeps the pad's text across runs ("text.json" in the data
// folder) while the host has asked for it. Thread-safe: writes and deletes
// are serialised by the file's own lock; load() is for start-up.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "talmora/service/text/shared_text.h"
#include "talmora/util/env.h"

namespace talmora {

class KeptText {  // the kept-text file ("keptText")
 public:
  // An empty path keeps nothing: every call does nothing.
  KeptText(Env& env, std::string path) : env_(env), path_(std::move(path)) {}
  KeptText(const KeptText&) = delete;
  KeptText& operator=(const KeptText&) = delete;

  // What a new run starts with: with keep on, the kept text when the file
  // holds a usable one (nullopt otherwise); with keep off, nullopt after
  // deleting the file.
  std::optional<TextPersist> start(bool keep);
  // Under the file's lock, asks take() what should be kept and writes it, or
  // deletes the file when take() gives nothing. take() runs before any file
  // work, so it may copy from a store under that store's lock. Errors are
  // ignored: the file written last stays.
  void save(const std::function<std::optional<TextPersist>()>& take);

  const std::string& path() const { return path_; }

 private:
  std::optional<TextPersist> load() const;
  // Deletes the file (or an empty folder in its place).
  void remove();

  Env& env_;
  std::mutex mu_;
  const std::string path_;
};

}  // namespace talmora
