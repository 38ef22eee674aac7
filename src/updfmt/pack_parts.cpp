#include "pack_parts.h"

#include <vector>

#include "talmora/util/utf.h"

namespace talmora::updfmt {

Status readManifestEntry(Reader& rd, Manifest& m) {
  std::vector<char> buf(static_cast<size_t>(kMaxManifestBytes));
  size_t got = 0;
  while (got < buf.size()) {
    auto n = rd.read(buf.data() + got, buf.size() - got);
    if (!n) return n.error();
    if (*n == 0) break;
    got += *n;
  }
  if (got == buf.size()) {
    // At the cap the entry must end here too (the reader probes one byte).
    char probe;
    auto n = rd.read(&probe, 1);
    if (!n) return n.error();
  }
  return decodeManifestInto(trimSpace(std::string_view(buf.data(), got)), m);
}

Status checkPackWhole(bool haveExe, const Pack& p) {
  if (!haveExe || p.manifest.Version.empty()) return Error{"not an update file"};
  if (p.manifest.Size < 0 || static_cast<uint64_t>(p.manifest.Size) != p.exe.size()) return Error{"size mismatch"};
  return {};
}

}  // namespace talmora::updfmt
