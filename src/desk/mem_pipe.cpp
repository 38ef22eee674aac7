#include "talmora/desk/mem_pipe.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace talmora::desk {

struct PipeEnd::Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<char> buf[2];  // buf[i]: bytes written by side i
  size_t capacity = 0;
  bool closed = false;
};

PipeEnd::~PipeEnd() { close(); }

Result<size_t> PipeEnd::readSome(void* out, size_t n) {
  if (n == 0) return size_t{0};
  auto& in = sh_->buf[1 - side_];
  std::unique_lock lk(sh_->mu);
  sh_->cv.wait(lk, [&] { return !in.empty() || sh_->closed; });
  if (in.empty()) return makeError(error::eof);
  size_t k = std::min(n, in.size());
  std::copy_n(in.begin(), k, static_cast<char*>(out));
  in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(k));
  lk.unlock();
  sh_->cv.notify_all();
  return k;
}

Status PipeEnd::writeAll(const void* data, size_t n) {
  auto& outq = sh_->buf[side_];
  const char* p = static_cast<const char*>(data);
  std::unique_lock lk(sh_->mu);
  while (n > 0) {
    sh_->cv.wait(lk, [&] { return sh_->closed || outq.size() < sh_->capacity; });
    if (sh_->closed) return makeError(error::stream_closed);
    size_t k = std::min(n, sh_->capacity - outq.size());
    outq.insert(outq.end(), p, p + k);
    p += k;
    n -= k;
    sh_->cv.notify_all();
  }
  return {};
}

void PipeEnd::close() {
  {
    std::lock_guard lk(sh_->mu);
    sh_->closed = true;
  }
  sh_->cv.notify_all();
}

std::pair<std::unique_ptr<PipeEnd>, std::unique_ptr<PipeEnd>> memPipe(size_t capacity) {
  auto sh = std::make_shared<PipeEnd::Shared>();
  sh->capacity = std::max<size_t>(capacity, 1);
  return {std::make_unique<PipeEnd>(sh, 0), std::make_unique<PipeEnd>(sh, 1)};
}

}  // namespace talmora::desk
