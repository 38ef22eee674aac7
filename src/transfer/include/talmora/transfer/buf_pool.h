#pragma once
// Reusable copy buffers for the transfers running at once (upload chunks, ZIP
// blocks). Thread-safe: any thread may get and return leases; a Lease itself
// belongs to one thread at a time and must not outlive its pool.
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace talmora {

inline constexpr size_t kCopyBufSize = 1 << 20;
inline constexpr size_t kSmallCopyBufSize = 128 << 10;

// The first fullLeases copies running at once get kCopyBufSize each, any
// more get kSmallCopyBufSize: memory grows with the disk's share, not with
// the number of connections. The buffers are mapped pages of their own:
// kReleaseQuiet after the last copy ends, the idle ones hand their pages
// back, so a quiet program holds no copy memory.
class BufPool {
 public:
  class Lease {
   public:
    Lease(BufPool* pool, char* buf, size_t size) : pool_(pool), buf_(buf), size_(size) {}
    Lease(Lease&& o) noexcept : pool_(o.pool_), buf_(std::exchange(o.buf_, nullptr)), size_(o.size_) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (buf_) pool_->put(buf_, size_);
    }
    char* data() { return buf_; }
    size_t size() const { return size_; }

   private:
    BufPool* pool_;
    char* buf_;
    size_t size_;
  };

  explicit BufPool(size_t fullLeases = kFullLeases);
  BufPool(const BufPool&) = delete;
  BufPool& operator=(const BufPool&) = delete;
  ~BufPool();
  // A buffer for one copy; throws std::bad_alloc when no memory can be had,
  // as new[] would.
  Lease get();
  // Idle buffers of both sizes.
  size_t idle() const;

  // 32 streams at disk speed each is more than any disk takes.
  static constexpr size_t kFullLeases = 32;

 private:
  struct Free {
    size_t size;
    std::vector<char*> bufs;
  };
  void put(char* buf, size_t size);
  void releaseIdle();
  Free& freeOf(size_t size) { return size == kCopyBufSize ? full_ : small_; }
  static constexpr size_t kKeepIdle = 8;  // of each size, beyond a browser's parallel uploads
  const size_t fullLeases_;
  mutable std::mutex mu_;
  Free full_{kCopyBufSize, {}};
  Free small_{kSmallCopyBufSize, {}};
  size_t leased_ = 0;
  size_t leasedFull_ = 0;
  const size_t releaser_;  // registered last, removed first
};

}  // namespace talmora
