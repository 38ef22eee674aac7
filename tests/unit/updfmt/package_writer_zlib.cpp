#include <zlib.h>

#include "package_writer.h"
#include "zip_fixture.h"

namespace talmora::updfmt::testing {

std::string deflatedPackage(const std::vector<std::pair<std::string, std::string>>& files) {
  RawZip z;
  for (const auto& [name, data] : files) {
    RawEntry e{name, deflateRaw(data), 8};
    e.usize = data.size();
    e.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    z.entries.push_back(std::move(e));
  }
  return z.build();
}

}  // namespace talmora::updfmt::testing
