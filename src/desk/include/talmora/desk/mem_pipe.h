#pragma once
// An in-memory duplex byte stream pair for tests and benchmarks: what one end
// writes the other reads. Each end allows one reader and one writer at once;
// close() may be called from any thread and wakes every waiter.
#include <cstddef>
#include <memory>
#include <utility>

#include "talmora/desk/stream.h"

namespace talmora::desk {

class PipeEnd final : public ByteStream {
 public:
  struct Shared;
  PipeEnd(std::shared_ptr<Shared> sh, int side) : sh_(std::move(sh)), side_(side) {}
  ~PipeEnd() override;

  Result<size_t> readSome(void* buf, size_t n) override;
  // Blocks while the peer's unread bytes fill the capacity.
  Status writeAll(const void* buf, size_t n) override;
  // Ends both directions: the peer reads what is buffered, then error::eof;
  // writes on either end fail with error::stream_closed.
  void close();

 private:
  std::shared_ptr<Shared> sh_;
  int side_;
};

// capacity: the most unread bytes each direction holds before writes wait.
std::pair<std::unique_ptr<PipeEnd>, std::unique_ptr<PipeEnd>> memPipe(size_t capacity = 8 << 20);

}  // namespace talmora::desk
