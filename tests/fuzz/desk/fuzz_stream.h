#pragma once
// A ByteStream that serves fixed bytes, in pieces of varying size, and then
// ends; writes are discarded. Single-threaded.
#include <algorithm>
#include <cstring>
#include <string>

#include "talmora/desk/stream.h"

namespace talmora::desk {

class FuzzStream final : public ByteStream {
 public:
  explicit FuzzStream(std::string data, size_t piece = 7) : data_(std::move(data)), piece_(piece ? piece : 1) {}
  Result<size_t> readSome(void* buf, size_t n) override {
    if (at_ >= data_.size()) return makeError(error::eof);
    size_t k = std::min({n, data_.size() - at_, piece_});
    std::memcpy(buf, data_.data() + at_, k);
    at_ += k;
    return k;
  }
  Status writeAll(const void*, size_t n) override {
    written_ += n;
    return {};
  }
  size_t written() const { return written_; }

 private:
  std::string data_;
  size_t piece_;
  size_t at_ = 0;
  size_t written_ = 0;
};

}  // namespace talmora::desk
