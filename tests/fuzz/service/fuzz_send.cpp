// The sending side's readers of outside text: shared.json, the path of a
// download, the segment encoding of names and the ZIP's free entry names.
// Checks the promises the code makes, not only that nothing crashes.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "talmora/service/send/download.h"
#include "talmora/service/send/outbox.h"
#include "talmora/service/send/zip.h"

using namespace talmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  for (const RefItem& r : decodeRefs(text)) {
    if (r.id.size() != 24 || r.path.empty() || r.path[0] != '/' || r.name.empty()) std::abort();
  }

  if (auto rel = servableRel(text)) {
    if (rel->empty() || rel->find('\0') != std::string::npos || rel->front() == '/' || rel->back() == '/') std::abort();
    for (size_t at = 0;;) {
      size_t slash = rel->find('/', at);
      std::string_view part(rel->data() + at, (slash == std::string::npos ? rel->size() : slash) - at);
      if (part.empty() || part == "." || part == "..") std::abort();
      if (slash == std::string::npos) break;
      at = slash + 1;
    }
  }

  // Encoded segments use only safe bytes, and a path keeps its slashes.
  std::string seg = segEsc(text);
  for (char c : seg) {
    if (c == '/' || c == ' ' || static_cast<unsigned char>(c) >= 0x80) std::abort();
  }
  std::string path = escPath(text);
  size_t slashes = 0;
  for (char c : text) slashes += c == '/';
  size_t kept = 0;
  for (char c : path) kept += c == '/';
  if (kept != slashes) std::abort();

  // A name that is taken never comes back.
  std::set<std::u32string> used{foldName(text)};
  std::string other = freeEntryName(std::string(text), used);
  if (used.count(foldName(other))) std::abort();
  return 0;
}
