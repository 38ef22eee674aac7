#include "talmora/service/text/kept_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "talmora/util/fs.h"
#include "talmora/util/json.h"

namespace talmora {

std::optional<TextPersist> KeptText::start(bool keep) {
  std::lock_guard lk(mu_);
  if (path_.empty()) return std::nullopt;
  if (!keep) {
    remove();
    return std::nullopt;
  }
  return load();
}

// The kept text, or nullopt when the file is missing or not of the form
// {"text": string, "from": string, "at": integer} with a usable text.
std::optional<TextPersist> KeptText::load() const {
  // Escapes may inflate a 256 KiB text up to six times.
  auto raw = readFile(env_, path_, 8 * kTextMax);
  if (!raw) return std::nullopt;
  auto v = parseStrictJSON(*raw);
  if (!v || !v->is_object()) return std::nullopt;
  TextPersist k;
  for (auto& [name, val] : v->items()) {
    if (val.is_null()) continue;
    if (name == "text") {
      if (!val.is_string()) return std::nullopt;
      k.text = val.get<std::string>();
    } else if (name == "from") {
      if (!val.is_string()) return std::nullopt;
      k.from = val.get<std::string>();
    } else if (name == "at") {
      if (!val.is_number_integer()) return std::nullopt;
      k.at = val.is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(val.get<uint64_t>(), INT64_MAX))
                                      : val.get<int64_t>();
    }
  }
  if (k.text.empty() || k.text.size() > kTextMax) return std::nullopt;
  return k;
}

void KeptText::remove() {
  if (!env_.unlink(path_)) (void)env_.rmdir(path_);
}

void KeptText::save(const std::function<std::optional<TextPersist>()>& take) {
  std::lock_guard lk(mu_);
  std::optional<TextPersist> k = take();
  if (path_.empty()) return;
  if (!k) {
    remove();
    return;
  }
  ordered_json p = ordered_json::object();
  p["text"] = std::move(k->text);
  p["from"] = std::move(k->from);
  p["at"] = k->at;
  std::string bytes = encodeJSON(p);
  bytes.pop_back();  // the file holds the bare object

  std::string dir = std::filesystem::path(path_).parent_path().string();
  if (!dir.empty()) (void)makeDirs(env_, dir, 0700);
  if (Status st = writeFileAtomic(env_, path_, bytes, 0600); !st && st.error().code == EISDIR) {
    // An empty folder in the way: clear it and try once more. Any other
    // failure keeps the file written last, the best copy there is.
    remove();
    (void)writeFileAtomic(env_, path_, bytes, 0600);
  }
}

}  // namespace talmora
