#pragma once
// Clipboard sync over the link: local changes go out in 256 KiB chunks, peer
// transfers are reassembled and written, a check against the last content
// sent or received stops echoes.
// Thread-safe; the clipboard and the sender are used outside its mutex.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "talmora/desk/clipboard.h"
#include "talmora/desk/link_seams.h"
#include "talmora/util/crypto.h"

namespace talmora::desk {

inline constexpr uint32_t kClipMaxBytes = 33'554'432;  // 32 MiB, both ways
inline constexpr uint32_t kClipChunkBytes = 262'144;   // 256 KiB per chunk frame
inline constexpr size_t kClipBeginLen = 10;
inline constexpr size_t kClipChunkHeader = 9;

// Frame plaintexts (integers big-endian).
std::string clipBeginFrame(uint8_t format, uint32_t total, uint32_t serial);
std::string clipChunkFrame(uint32_t serial, uint32_t offset, std::string_view bytes);
// A chunk frame's first kClipChunkHeader bytes, which its bytes follow.
std::string clipChunkHead(uint32_t serial, uint32_t offset);
// SHA-256 over the format byte followed by the bytes.
Sha256Digest clipHash(uint8_t format, std::string_view bytes);

class ClipSync final : public FrameConsumer {
 public:
  // cb may be null (no local clipboard: nothing is sent or written); it must
  // outlive the sync, and so must this sync its watch callbacks.
  ClipSync(Clipboard* cb, bool enabled);

  // Installs the clipboard watch on first use, then takes the sender and
  // forgets any half-received transfer.
  void Attach(FrameSender send);
  // Drops the sender and any half-received transfer.
  void Detach() override;
  void SetEnabled(bool on);
  bool Enabled() const;
  // Told the size of local content too big to share (on the watch's thread).
  void SetOnTooBig(std::function<void(size_t)> fn);
  // A clipboard frame from the link, on its reader task.
  void OnFrame(std::string_view frame) override;

  // The watch callback: reads the clipboard and sends a new content. Public
  // so a platform without change reports can poll.
  void localChange();

 private:
  void forgetL();
  // Whether d is the last content sent or received.
  bool isLastL(const ClipData& d) const;
  // Makes d the last content; an old one's buffer may take the next transfer.
  void setLastL(std::shared_ptr<ClipData> d);

  Clipboard* cb_;
  std::once_flag watchOnce_;
  mutable std::mutex mu_;
  bool enabled_;
  FrameSender send_;
  // The last content sent or received, the echo check: a local change equal
  // to it is not sent. Held as the content itself while a peer is attached
  // (a compare is cheaper than hashing 32 MiB twice per transfer, and its
  // buffer is taken over for the next transfer), as its hash otherwise.
  // Never changed while shared: senders and the writer read it unlocked.
  std::shared_ptr<ClipData> last_;
  Sha256Digest lastHash_{};
  bool haveHash_ = false;
  uint32_t sendSerial_ = 0;
  bool rxActive_ = false;
  uint32_t rxSerial_ = 0;
  uint8_t rxFormat_ = 0;
  uint32_t rxTotal_ = 0;
  // The transfer being received; its memory stays for the next one.
  std::string rxBuf_;
  std::function<void(size_t)> onTooBig_;
};

std::unique_ptr<ClipSync> NewClipSync(Clipboard* cb, bool enabled);

}  // namespace talmora::desk
