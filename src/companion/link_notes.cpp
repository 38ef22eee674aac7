#include "talmora/companion/link_notes.h"

#include "talmora/desk/channel.h"
#include "talmora/desk/clip_sync.h"
#include "talmora/desk/codec.h"
#include "talmora/desk/errors.h"
#include "talmora/desk/file_xfer.h"

namespace talmora::companion {

namespace {

uint32_t be32(std::string_view p, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(p[at + i]);
  return v;
}

// Whether a file message's JSON decodes; the file transfer drops the ones
// that do not without a word.
bool fileMsgDecodes(uint8_t t, std::string_view body) {
  switch (t) {
    case desk::FrameFileOffer:
      return desk::decodeFileOffer(body).ok();
    case desk::FrameFileProgress:
      return desk::decodeFileProgress(body).ok();
    case desk::FrameFileDone:
      return desk::decodeFileDone(body).ok();
    default:
      return desk::decodeFileCancel(body).ok();
  }
}

}  // namespace

LinkNotes::LinkNotes(std::string name, std::function<void(const std::string&)> say)
    : name_(std::move(name)), say_(std::move(say)) {}

void LinkNotes::note(const std::string& line) {
  if (!say_ || said_ > kMaxLines) return;
  if (said_++ == kMaxLines) {
    say_("more malformed frames from " + name_ + " are ignored without a line");
    return;
  }
  say_(line);
}

void LinkNotes::onFrame(std::string_view p) {
  if (p.empty()) return;
  const auto t = static_cast<uint8_t>(p[0]);
  if (t == desk::FrameClipBegin && p.size() >= desk::kClipBeginLen) {
    const uint32_t total = be32(p, 2);
    if (total > desk::kClipMaxBytes)
      note(name_ + " offered clipboard content of " + std::to_string(total) +
           " bytes, over the 32 MiB limit; it is not taken");
  } else if (desk::IsFileType(t) && !fileMsgDecodes(t, p.substr(1))) {
    note(name_ + " sent a malformed file message (type " + std::to_string(t) + ", " + std::to_string(p.size()) +
         " bytes); it is ignored");
  }
}

void LinkNotes::onDropped(std::string_view p, const Error&) {
  note(name_ + " sent a malformed message (type " + std::to_string(static_cast<uint8_t>(p[0])) + ", " +
       std::to_string(p.size()) + " bytes); it is ignored");
}

std::string LinkNotes::endLine(const Error& e) const {
  if (e.ec == desk::error::bad_frame)
    return name_ + " sent a frame the link does not take (longer than " + std::to_string(desk::kMaxPlaintext) +
           " bytes or shorter than its tag); the connection is dropped";
  if (e.ec == desk::error::replay)
    return name_ + " sent a frame that failed its check (forged, replayed or out of order); the connection is dropped";
  return "";
}

}  // namespace talmora::companion
