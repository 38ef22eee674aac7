// File-message frames from the peer: whatever decodes must encode again and
// decode to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "talmora/desk/file_xfer.h"

using namespace talmora::desk;

namespace {

template <typename Decode, typename Encode>
void roundTrip(std::string_view text, Decode decode, Encode encode) {
  auto v = decode(text);
  if (!v) return;
  auto again = decode(encode(*v));
  if (!again || !(*again == *v)) std::abort();
}

struct NullAgent final : FileAgent {
  void OnCancel(const FileCancelMsg&) override {}
  void OnDone(const FileDoneMsg&) override {}
  void OnOffer(const FileOffer&) override {}
  void OnProgress(const FileProgressMsg&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view frame(reinterpret_cast<const char*>(data), size);
  NullAgent agent;
  FileXfer fx(&agent);
  fx.OnFrame(frame);
  const std::string_view body = frame.substr(1);
  switch (data[0] % 4) {
    case 0: roundTrip(body, decodeFileOffer, encodeFileOffer); break;
    case 1: roundTrip(body, decodeFileProgress, encodeFileProgress); break;
    case 2: roundTrip(body, decodeFileDone, encodeFileDone); break;
    case 3: roundTrip(body, decodeFileCancel, encodeFileCancel); break;
  }
  return 0;
}
