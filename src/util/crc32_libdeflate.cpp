#include <libdeflate.h>

#include "talmora/util/crc32.h"

namespace talmora {

uint32_t crc32Update(uint32_t crc, const void* data, size_t n) { return libdeflate_crc32(crc, data, n); }

}  // namespace talmora
