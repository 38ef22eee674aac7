// Fuzzes the package reader over arbitrary bytes, and reading the executable
// entry it returns.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "talmora/updfmt/pack.h"
#include "talmora/updfmt/reader.h"
#include "talmora/updfmt/signature.h"

using namespace talmora::updfmt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryReaderAt r(std::string_view(reinterpret_cast<const char*>(data), size));
  auto p = ReadPack(r, static_cast<int64_t>(size));
  if (!p) return 0;
  if (p->manifest.Version.empty() || p->exe.name() != kPackExeName) std::abort();
  (void)Verify(p->manifest, "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
  auto rd = p->exe.open();
  if (!rd) return 0;
  // The installer copies at most size + 1 bytes; a read may yield no more
  // than the declared size.
  char buf[4096];
  uint64_t total = 0;
  while (total <= p->exe.size() && total < (64u << 20)) {
    auto n = (*rd)->read(buf, sizeof buf);
    if (!n || *n == 0) break;
    total += *n;
  }
  if (total > p->exe.size()) std::abort();
  return 0;
}
