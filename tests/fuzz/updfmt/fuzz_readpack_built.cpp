// Fuzzes ReadPack with archives that are well-formed ZIP (right CRCs and
// offsets, so they get past the archive reader) but whose entries, names,
// methods and declared sizes are chosen by the fuzzer, lies included.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

#include "talmora/updfmt/pack.h"
#include "talmora/updfmt/reader.h"
#include "zip_fixture.h"

using namespace talmora::updfmt;

namespace {

std::string manifestText(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return "{\"version\":\"3.2.2\",\"size\":" + std::to_string(in.ConsumeIntegralInRange<int64_t>(-2, 300)) + "}";
    case 1:
      return " {\"VERSION\":\"" + in.ConsumeRandomLengthString(16) + "\"} \n";
    case 2:
      return "{\"version\":\"1.0\"}" + std::string(in.ConsumeIntegralInRange<size_t>(0, 3 << 19), ' ');
    default:
      return in.ConsumeRandomLengthString(512);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  testing::RawZip zip;
  size_t n = in.ConsumeIntegralInRange<size_t>(0, 6);
  for (size_t i = 0; i < n; ++i) {
    testing::RawEntry e;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: e.name = std::string(kPackExeName); break;
      case 1: e.name = std::string(kPackManifestName); break;
      case 2: e.name = "other.txt"; break;
      default: e.name = in.ConsumeRandomLengthString(24); break;
    }
    std::string body = e.name == kPackManifestName && in.ConsumeBool() ? manifestText(in)
                                                                       : in.ConsumeRandomLengthString(300);
    e.method = in.ConsumeBool() ? 8 : 0;
    e.data = e.method == 8 ? testing::deflateRaw(body) : body;
    if (e.method == 8 && in.ConsumeBool()) e.data = in.ConsumeRandomLengthString(64);  // a broken stream
    uint64_t truthU = body.size();
    if (in.ConsumeBool()) e.usize = in.ConsumeIntegralInRange<uint64_t>(0, truthU + 400);
    if (in.ConsumeBool()) e.csize = in.ConsumeIntegralInRange<uint64_t>(0, e.data.size() + 400);
    if (in.ConsumeBool()) e.crc = in.ConsumeIntegral<uint32_t>();
    zip.entries.push_back(std::move(e));
  }
  zip.zip64 = in.ConsumeBool();
  if (in.ConsumeBool()) zip.declaredCount = in.ConsumeIntegral<uint64_t>();
  std::string bytes = zip.build();

  testing::CountingReaderAt r(bytes);
  auto p = ReadPack(r, static_cast<int64_t>(bytes.size()));
  if (p) {
    auto rd = p->exe.open();
    if (rd) {
      char buf[4096];
      uint64_t total = 0;
      while (total <= p->exe.size()) {
        auto k = (*rd)->read(buf, sizeof buf);
        if (!k || *k == 0) break;
        total += *k;
      }
      if (total > p->exe.size()) std::abort();
    }
  }
  // Reading is bounded by the archive, never by what it claims.
  if (r.bytes > 8 * bytes.size() + (128u << 10)) std::abort();
  return 0;
}
