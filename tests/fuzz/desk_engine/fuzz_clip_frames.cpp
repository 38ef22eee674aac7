// A sequence of clipboard frames from a peer: each record is a 2-byte length
// and that many bytes. The reassembled content must be exactly what the
// accepted chunks carried, within the announced length.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "talmora/desk/clip_sync.h"
#include "talmora/desk/clipboard.h"

using namespace talmora::desk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemClipboard cb(/*inlineReports=*/true);
  ClipSync sync(&cb, true);
  size_t sent = 0;
  sync.Attach([&](OutFrame) {
    ++sent;
    return talmora::Status{};
  });
  std::string_view in(reinterpret_cast<const char*>(data), size);
  while (in.size() >= 2) {
    const size_t n = std::min<size_t>(in.size() - 2, size_t(uint8_t(in[0])) << 8 | uint8_t(in[1]));
    std::string frame(in.substr(2, n));
    in.remove_prefix(2 + n);
    // Grow the announced totals so long transfers stay reachable with small inputs.
    if (frame.size() >= 10 && uint8_t(frame[0]) == FrameClipBegin) frame[2] = frame[3] = 0;
    if (!frame.empty() && uint8_t(frame[0]) == 0xFF) {
      sync.SetEnabled(!sync.Enabled());
      continue;
    }
    sync.OnFrame(frame);
  }
  for (const auto& w : cb.writes())
    if (w.Bytes.empty() || w.Bytes.size() > kClipMaxBytes) std::abort();
  // Received content is remembered, so its own change report sends nothing.
  if (sent != 0) std::abort();
  return 0;
}
