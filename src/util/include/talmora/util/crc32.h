#pragma once
// CRC-32 (the ZIP and gzip polynomial) over the build's library: libdeflate
// on Linux (hardware-accelerated), zlib on Windows. Thread-safe.
#include <cstddef>
#include <cstdint>

namespace talmora {

// The CRC of the bytes before and these n bytes, given the CRC of the bytes
// before (0 to start).
uint32_t crc32Update(uint32_t crc, const void* data, size_t n);

}  // namespace talmora
