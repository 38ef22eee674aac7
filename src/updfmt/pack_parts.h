#pragma once
// What both package readers (libzip, zlib) do the same: make the entries
// they found, read the manifest entry and check the package as a whole.
// Plain functions, no state.
#include <memory>
#include <string>

#include "talmora/updfmt/pack.h"
#include "talmora/updfmt/reader.h"

namespace talmora::updfmt {

// Makes the entries a reader found (PackEntry's fields are its own).
class PackBuilder {
 public:
  static PackEntry entry(std::shared_ptr<Archive> a, uint64_t index, std::string name, uint64_t size) {
    PackEntry e;
    e.archive_ = std::move(a);
    e.index_ = index;
    e.name_ = std::move(name);
    e.size_ = size;
    return e;
  }
};

// Reads the manifest entry, at most kMaxManifestBytes (one byte more is
// probed, so a longer entry fails in its reader), and decodes it into m.
Status readManifestEntry(Reader& rd, Manifest& m);
// The package holds the program and a manifest whose size is the program's.
Status checkPackWhole(bool haveExe, const Pack& p);

}  // namespace talmora::updfmt
