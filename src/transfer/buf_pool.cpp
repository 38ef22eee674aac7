#include "talmora/transfer/buf_pool.h"

#include <new>

#include "pages.h"
#include "talmora/util/memory_release.h"

namespace talmora {

BufPool::BufPool(size_t fullLeases)
    : fullLeases_(fullLeases), releaser_(addReleaser([this] { releaseIdle(); })) {}

BufPool::~BufPool() {
  removeReleaser(releaser_);
  for (const Free* f : {&full_, &small_})
    for (char* b : f->bufs) pages::unmap(b, f->size);
}

void BufPool::releaseIdle() {
  // Under the lock: a copy that starts now must not have its buffer's pages
  // dropped under it.
  std::lock_guard lk(mu_);
  if (leased_ != 0) return;
  for (const Free* f : {&full_, &small_})
    for (char* b : f->bufs) pages::discard(b, f->size);
}

BufPool::Lease BufPool::get() {
  size_t size;
  {
    std::lock_guard lk(mu_);
    size = leasedFull_ < fullLeases_ ? kCopyBufSize : kSmallCopyBufSize;
    ++leased_;
    if (size == kCopyBufSize) ++leasedFull_;
    Free& f = freeOf(size);
    if (!f.bufs.empty()) {
      char* b = f.bufs.back();
      f.bufs.pop_back();
      return Lease(this, b, size);
    }
  }
  char* p = pages::map(size);
  if (!p) {
    std::lock_guard lk(mu_);
    --leased_;
    if (size == kCopyBufSize) --leasedFull_;
    throw std::bad_alloc();
  }
  return Lease(this, p, size);
}

void BufPool::put(char* buf, size_t size) {
  bool last;
  {
    std::lock_guard lk(mu_);
    --leased_;
    if (size == kCopyBufSize) --leasedFull_;
    Free& f = freeOf(size);
    if (f.bufs.size() < kKeepIdle) {
      f.bufs.push_back(buf);
      buf = nullptr;
    }
    last = leased_ == 0;
  }
  if (buf) pages::unmap(buf, size);
  // The last running copy ended: once the program has been quiet a while,
  // the idle buffers keep their mappings but give their pages back, and the
  // connections' own memory goes back from the allocator's arenas.
  if (last) releaseMemorySoon();
}

size_t BufPool::idle() const {
  std::lock_guard lk(mu_);
  return full_.bufs.size() + small_.bufs.size();
}

}  // namespace talmora
