#pragma once
// The update package: a ZIP archive holding the manifest and the executable.
// A Pack and the readers it opens belong to one thread at a time; the
// ReaderAt handed to ReadPack must outlive them.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "talmora/updfmt/manifest.h"
#include "talmora/updfmt/reader.h"
#include "talmora/util/result.h"

namespace talmora::updfmt {

inline constexpr std::string_view kPackExeName = "Talmora-Transfer.exe";
inline constexpr std::string_view kPackManifestName = "talmora-transfer.json";
inline constexpr int64_t kMaxManifestBytes = 1 << 20;

struct Archive;  // the open archive, shared by the entry and its readers

// One entry of an open package.
class PackEntry {
 public:
  PackEntry() = default;
  const std::string& name() const { return name_; }
  // Uncompressed size as the archive declares it.
  uint64_t size() const { return size_; }
  // A reader of the uncompressed bytes. It never yields more than size();
  // an entry that runs on fails with "entry longer than its declared size",
  // and the archive's own checks (CRC, length) surface as read errors.
  Result<std::unique_ptr<Reader>> open() const;

 private:
  friend class PackBuilder;
  std::shared_ptr<Archive> archive_;
  uint64_t index_ = 0;
  std::string name_;
  uint64_t size_ = 0;
};

struct Pack {
  PackEntry exe;
  Manifest manifest;
};

// Opens the archive of the given size and finds its executable and manifest.
// Does not check the signature: Verify the manifest before trusting it.
// Sizes are checked before reading: a manifest entry declared above 1 MiB is
// refused unread, and no more than 1 MiB of it is ever held. Errors: "not an
// update file: " + the archive reader's text, "manifest too large", a
// manifest entry's open, read or decoding error, "not an update file",
// "size mismatch".
Result<Pack> ReadPack(ReaderAt& r, int64_t size);

}  // namespace talmora::updfmt
