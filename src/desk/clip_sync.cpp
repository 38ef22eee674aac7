#include "talmora/desk/clip_sync.h"

#include <algorithm>
#include <memory>

#include "talmora/desk/codec.h"

namespace talmora::desk {
namespace {

void put32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
}

uint32_t get32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

}  // namespace

std::string clipBeginFrame(uint8_t format, uint32_t total, uint32_t serial) {
  std::string f(1, static_cast<char>(FrameClipBegin));
  f.push_back(static_cast<char>(format));
  put32(f, total);
  put32(f, serial);
  return f;
}

std::string clipChunkHead(uint32_t serial, uint32_t offset) {
  std::string f;
  f.reserve(kClipChunkHeader);
  f.push_back(static_cast<char>(FrameClipChunk));
  put32(f, serial);
  put32(f, offset);
  return f;
}

std::string clipChunkFrame(uint32_t serial, uint32_t offset, std::string_view bytes) {
  std::string f = clipChunkHead(serial, offset);
  f.append(bytes);
  return f;
}

Sha256Digest clipHash(uint8_t format, std::string_view bytes) {
  Sha256 h;
  h.update(&format, 1);
  h.update(bytes.data(), bytes.size());
  return h.finish();
}

ClipSync::ClipSync(Clipboard* cb, bool enabled) : cb_(cb), enabled_(enabled) {}

std::unique_ptr<ClipSync> NewClipSync(Clipboard* cb, bool enabled) {
  return std::make_unique<ClipSync>(cb, enabled);
}

void ClipSync::Attach(FrameSender send) {
  if (cb_ && send) std::call_once(watchOnce_, [this] { cb_->Watch([this] { localChange(); }); });
  std::lock_guard lk(mu_);
  send_ = std::move(send);
  forgetL();
}

void ClipSync::Detach() {
  std::lock_guard lk(mu_);
  send_ = nullptr;
  forgetL();
  // Without a peer the buffers have no use: only the hash is kept.
  std::string().swap(rxBuf_);
  if (last_) {
    lastHash_ = clipHash(last_->Format, last_->Bytes);
    haveHash_ = true;
    last_.reset();
  }
}

void ClipSync::SetEnabled(bool on) {
  std::lock_guard lk(mu_);
  enabled_ = on;
}

bool ClipSync::Enabled() const {
  std::lock_guard lk(mu_);
  return enabled_;
}

void ClipSync::SetOnTooBig(std::function<void(size_t)> fn) {
  std::lock_guard lk(mu_);
  onTooBig_ = std::move(fn);
}

void ClipSync::forgetL() {
  rxActive_ = false;
  rxSerial_ = 0;
  rxFormat_ = 0;
  rxTotal_ = 0;
  rxBuf_.clear();  // keeps its memory for the next transfer
}

bool ClipSync::isLastL(const ClipData& d) const {
  if (last_) return last_->Format == d.Format && last_->Bytes == d.Bytes;
  return haveHash_ && lastHash_ == clipHash(d.Format, d.Bytes);
}

void ClipSync::setLastL(std::shared_ptr<ClipData> d) {
  std::shared_ptr<ClipData> old = std::move(last_);
  last_ = std::move(d);
  haveHash_ = false;
  // Nobody else holds the old content once its send or write is over, and
  // its pages are mapped already: the next transfer is received into them.
  if (old && old.use_count() == 1 && send_ && !rxActive_ && rxBuf_.capacity() < old->Bytes.capacity()) {
    rxBuf_ = std::move(old->Bytes);
    rxBuf_.clear();
  }
}

void ClipSync::localChange() {
  if (!cb_) return;
  std::function<void(size_t)> tooBig;
  {
    std::lock_guard lk(mu_);
    if (!enabled_ || !send_) return;
    tooBig = onTooBig_;
  }
  auto read = cb_->Read();
  if (!read || read->Bytes.empty()) return;
  const size_t n = read->Bytes.size();
  if (n > kClipMaxBytes) {
    if (tooBig) tooBig(n);
    return;
  }
  // Shared and left unchanged: the sends below read it outside the mutex
  // while it is already the echo check's.
  auto d = std::make_shared<ClipData>(std::move(*read));
  FrameSender send;
  uint32_t serial;
  {
    std::lock_guard lk(mu_);
    if (isLastL(*d)) return;
    setLastL(d);
    send = send_;
    serial = ++sendSerial_;
  }
  if (!send) return;
  if (!send(clipBeginFrame(d->Format, static_cast<uint32_t>(n), serial))) return;
  // The chunks are views of the content, which they keep alive until sent:
  // no 32 MiB of fresh frames per transfer.
  const std::string_view all = d->Bytes;
  for (size_t off = 0; off < n; off += kClipChunkBytes) {
    const size_t len = std::min<size_t>(kClipChunkBytes, n - off);
    if (!send(OutFrame(clipChunkHead(serial, static_cast<uint32_t>(off)), d, all.substr(off, len)))) return;
  }
}

void ClipSync::OnFrame(std::string_view f) {
  if (f.empty()) return;
  const auto t = static_cast<uint8_t>(f[0]);
  if (t == FrameClipBegin) {
    if (f.size() < kClipBeginLen) return;
    const uint8_t format = static_cast<uint8_t>(f[1]);
    const uint32_t total = get32(f, 2), serial = get32(f, 6);
    std::lock_guard lk(mu_);
    if (!enabled_ || total == 0 || total > kClipMaxBytes) {
      forgetL();
      return;
    }
    forgetL();
    rxActive_ = true;
    rxSerial_ = serial;
    rxFormat_ = format;
    rxTotal_ = total;
    rxBuf_.reserve(total);
    return;
  }
  if (t == FrameClipChunk) {
    if (f.size() < kClipChunkHeader) return;
    const uint32_t serial = get32(f, 1), offset = get32(f, 5);
    const std::string_view bytes = f.substr(kClipChunkHeader);
    std::shared_ptr<ClipData> done;
    {
      std::lock_guard lk(mu_);
      if (!rxActive_ || serial != rxSerial_ || offset != rxBuf_.size() ||
          rxBuf_.size() + bytes.size() > rxTotal_) {
        forgetL();
        return;
      }
      rxBuf_.append(bytes);
      if (rxBuf_.size() < rxTotal_) return;
      done = std::make_shared<ClipData>();
      done->Format = rxFormat_;
      done->Bytes.swap(rxBuf_);
      forgetL();
      setLastL(done);
    }
    if (cb_) (void)cb_->Write(*done);
    return;
  }
  if (t == FrameClipAbort) {
    std::lock_guard lk(mu_);
    forgetL();
  }
}

}  // namespace talmora::desk
