// ReadMsg on arbitrary streams. The first byte picks the mode: raw bytes as
// they would come off the wire, or plaintexts sealed with the right keys and
// then corrupted, so the fuzzer also reaches the frames that open.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_stream.h"
#include "talmora/desk/channel.h"

using namespace talmora::desk;

namespace {

Key32 keyOf(uint8_t b) {
  Key32 k;
  k.fill(b);
  return k;
}

// Collects what a Conn writes.
class Sink final : public ByteStream {
 public:
  talmora::Result<size_t> readSome(void*, size_t) override { return makeError(error::eof); }
  talmora::Status writeAll(const void* p, size_t n) override {
    out.append(static_cast<const char*>(p), n);
    return {};
  }
  std::string out;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string wire;
  if (data[0] & 1) {
    // Plaintexts separated by 0xFF bytes; byte values after a 0xFE flip a
    // byte of the sealed stream at that offset.
    Sink sink;
    auto sender = newConn(sink, keyOf(1), keyOf(2));
    if (!sender.ok()) std::abort();
    std::string flips;
    size_t fe = in.find('\xFE');
    if (fe != std::string::npos) {
      flips = in.substr(fe + 1);
      in.resize(fe);
    }
    size_t start = 0;
    for (;;) {
      size_t end = in.find('\xFF', start);
      if (!sender->WriteMsg(std::string_view(in).substr(start, end == std::string::npos ? end : end - start)))
        std::abort();
      if (end == std::string::npos) break;
      start = end + 1;
    }
    wire = sink.out;
    for (unsigned char f : flips)
      if (!wire.empty()) wire[(f * 131u) % wire.size()] ^= static_cast<char>(1 + (f & 0x7F));
  } else {
    wire = in;
  }
  FuzzStream s(wire, (data[0] >> 1) + 1);
  auto conn = newConn(s, keyOf(2), keyOf(1));
  if (!conn.ok()) std::abort();
  for (int i = 0; i < 1000; ++i) {
    auto p = conn->ReadMsg();
    if (!p.ok()) break;
    if (p->size() > kMaxPlaintext) std::abort();
  }
  return 0;
}
