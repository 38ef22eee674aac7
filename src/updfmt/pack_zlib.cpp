#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "pack_parts.h"
#include "talmora/updfmt/pack.h"
#include "talmora/util/crc32.h"
#include "talmora/util/utf.h"

// The package reader over zlib's inflate (the Windows build, which has no
// libzip): the end record, ZIP64 where it says so, the central directory,
// and stored or deflated entries checked against their size and CRC.
namespace talmora::updfmt {

namespace {

constexpr uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50, kLocator64Sig = 0x07064b50;
constexpr size_t kEndLen = 22, kLocator64Len = 20, kEnd64Len = 56, kCentralLen = 46, kLocalLen = 30;
constexpr size_t kMaxComment = 0xFFFF;
constexpr size_t kChunk = 64 << 10;

uint16_t get16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const unsigned char* p) { return uint32_t(get16(p)) | uint32_t(get16(p + 2)) << 16; }
uint64_t get64(const unsigned char* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

struct CentralEntry {
  std::string name;
  uint16_t flags = 0, method = 0;
  uint32_t crc = 0;
  uint64_t csize = 0, usize = 0, localOffset = 0;
};

}  // namespace

struct Archive {
  ReaderAt* reader = nullptr;
  uint64_t size = 0;
  std::vector<CentralEntry> entries;

  // Exactly n bytes at offset, all inside the archive's size.
  Status readExact(unsigned char* buf, size_t n, uint64_t offset) const {
    if (offset > size || n > size - offset) return Error{"read past the end of the archive"};
    size_t done = 0;
    while (done < n) {
      auto got = reader->readAt(reinterpret_cast<char*>(buf) + done, n - done, static_cast<int64_t>(offset + done));
      if (!got) return got.error();
      if (*got == 0) return Error{"unexpected end of the archive"};
      done += *got;
    }
    return {};
  }
};

namespace {

Status findDirectory(const Archive& a, uint64_t& count, uint64_t& cdSize, uint64_t& cdOffset, uint64_t& endAt) {
  if (a.size < kEndLen) return Error{"not a zip archive"};
  // The end record is the last 22 bytes but for a comment of up to 64 KiB.
  const uint64_t tail = std::min<uint64_t>(a.size, kEndLen + kMaxComment);
  std::vector<unsigned char> buf(tail);
  if (auto s = a.readExact(buf.data(), buf.size(), a.size - tail); !s) return s;
  const unsigned char* end = nullptr;
  for (size_t i = tail - kEndLen + 1; i-- > 0;) {
    if (get32(&buf[i]) == kEndSig && i + kEndLen + get16(&buf[i + 20]) <= tail) {
      end = &buf[i];
      endAt = a.size - tail + i;
      break;
    }
  }
  if (!end) return Error{"not a zip archive"};
  if (get16(end + 4) != 0 || get16(end + 6) != 0) return Error{"multi-disk archives are not supported"};
  count = get16(end + 10);
  cdSize = get32(end + 12);
  cdOffset = get32(end + 16);
  if (count == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) {
    // A ZIP64 archive says so in a locator just before the end record.
    if (endAt >= kLocator64Len) {
      unsigned char loc[kLocator64Len];
      if (auto s = a.readExact(loc, sizeof loc, endAt - kLocator64Len); !s) return s;
      if (get32(loc) == kLocator64Sig) {
        const uint64_t at = get64(loc + 8);
        unsigned char e64[kEnd64Len];
        if (at > endAt - kLocator64Len || endAt - kLocator64Len - at < kEnd64Len)
          return Error{"bad ZIP64 end record"};
        if (auto s = a.readExact(e64, sizeof e64, at); !s) return s;
        if (get32(e64) != kEnd64Sig) return Error{"bad ZIP64 end record"};
        count = get64(e64 + 32);
        cdSize = get64(e64 + 40);
        cdOffset = get64(e64 + 48);
        endAt = at;
      }
    }
  }
  if (cdOffset > endAt || cdSize > endAt - cdOffset) return Error{"central directory outside the archive"};
  // Every central record takes at least 46 bytes: a count beyond that is a lie.
  if (count > cdSize / kCentralLen) return Error{"more entries claimed than the central directory holds"};
  return {};
}

Status readDirectory(Archive& a) {
  uint64_t count = 0, cdSize = 0, cdOffset = 0, endAt = 0;
  if (auto s = findDirectory(a, count, cdSize, cdOffset, endAt); !s) return s;
  std::vector<unsigned char> cd(static_cast<size_t>(cdSize));
  if (auto s = a.readExact(cd.data(), cd.size(), cdOffset); !s) return s;
  size_t pos = 0;
  a.entries.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    if (cd.size() - pos < kCentralLen || get32(&cd[pos]) != kCentralSig) return Error{"bad central directory record"};
    const unsigned char* r = &cd[pos];
    CentralEntry e;
    e.flags = get16(r + 8);
    e.method = get16(r + 10);
    e.crc = get32(r + 16);
    e.csize = get32(r + 20);
    e.usize = get32(r + 24);
    const size_t nameLen = get16(r + 28), extraLen = get16(r + 30), commentLen = get16(r + 32);
    e.localOffset = get32(r + 42);
    if (cd.size() - pos - kCentralLen < nameLen + extraLen + commentLen) return Error{"bad central directory record"};
    e.name.assign(reinterpret_cast<const char*>(r + kCentralLen), nameLen);
    // The ZIP64 extra field holds, in order, the fields marked all-ones.
    const unsigned char* x = r + kCentralLen + nameLen;
    for (size_t at = 0; at + 4 <= extraLen;) {
      const uint16_t id = get16(x + at), len = get16(x + at + 2);
      if (at + 4 + len > extraLen) break;
      if (id == 1) {
        const unsigned char* f = x + at + 4;
        size_t left = len;
        auto take = [&](uint64_t& v) {
          if (v != 0xFFFFFFFF || left < 8) return;
          v = get64(f);
          f += 8;
          left -= 8;
        };
        take(e.usize);
        take(e.csize);
        take(e.localOffset);
      }
      at += 4 + len;
    }
    a.entries.push_back(std::move(e));
    pos += kCentralLen + nameLen + extraLen + commentLen;
  }
  return {};
}

// Yields no more than the declared uncompressed size: a stored entry whose
// compressed size lies would otherwise run on into the following records.
class EntryReader final : public Reader {
 public:
  EntryReader(std::shared_ptr<Archive> a, const CentralEntry& e, uint64_t dataAt)
      : archive_(std::move(a)), method_(e.method), wantCrc_(e.crc), left_(e.usize), inAt_(dataAt),
        inLeft_(e.csize) {}
  ~EntryReader() override {
    if (zInit_) inflateEnd(&z_);
  }

  Status start() {
    if (method_ == 8) {
      if (inflateInit2(&z_, -15) != Z_OK) return Error{"inflate unavailable"};
      zInit_ = true;
    } else if (method_ != 0) {
      return Error{"unsupported compression method " + std::to_string(method_)};
    }
    return {};
  }

  Result<size_t> read(char* buf, size_t n) override {
    if (n == 0) return size_t{0};
    if (failed_) return Error{*failed_};
    if (left_ == 0) {
      // One probe byte tells a clean end from an entry longer than declared.
      char probe;
      auto got = produce(&probe, 1);
      if (!got) return fail(got.error().text);
      if (*got > 0) return fail("entry longer than its declared size");
      if (crc_ != wantCrc_) return fail("CRC error");
      return size_t{0};
    }
    auto got = produce(buf, static_cast<size_t>(std::min<uint64_t>(n, left_)));
    if (!got) return fail(got.error().text);
    if (*got == 0) return fail("unexpected end of entry data");
    crc_ = crc32Update(crc_, buf, *got);
    left_ -= *got;
    return *got;
  }

 private:
  Error fail(std::string text) {
    failed_ = text;
    return Error{std::move(text)};
  }

  // Takes more of the entry's stored bytes into the input buffer.
  Status refill() {
    const size_t k = static_cast<size_t>(std::min<uint64_t>(inLeft_, kChunk));
    in_.resize(k);
    if (auto s = archive_->readExact(in_.data(), k, inAt_); !s) return s;
    inAt_ += k;
    inLeft_ -= k;
    inPos_ = 0;
    return {};
  }

  // Up to n bytes of the entry's contents; 0 at their end.
  Result<size_t> produce(char* buf, size_t n) {
    if (method_ == 0) {
      if (inPos_ == in_.size()) {
        if (inLeft_ == 0) return size_t{0};
        if (auto s = refill(); !s) return s.error();
      }
      const size_t k = std::min(n, in_.size() - inPos_);
      std::memcpy(buf, in_.data() + inPos_, k);
      inPos_ += k;
      return k;
    }
    if (ended_) return size_t{0};
    z_.next_out = reinterpret_cast<Bytef*>(buf);
    z_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    while (z_.avail_out == std::min<size_t>(n, 1u << 30)) {
      if (inPos_ == in_.size()) {
        if (inLeft_ == 0) return Error{"truncated deflate data"};
        if (auto s = refill(); !s) return s.error();
      }
      z_.next_in = in_.data() + inPos_;
      z_.avail_in = static_cast<uInt>(in_.size() - inPos_);
      const int rc = ::inflate(&z_, Z_NO_FLUSH);
      inPos_ = in_.size() - z_.avail_in;
      if (rc == Z_STREAM_END) {
        ended_ = true;
        break;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) return Error{"bad deflate data"};
    }
    return static_cast<size_t>(std::min<size_t>(n, 1u << 30) - z_.avail_out);
  }

  std::shared_ptr<Archive> archive_;
  uint16_t method_;
  uint32_t wantCrc_, crc_ = 0;
  uint64_t left_;            // declared uncompressed bytes not yet yielded
  uint64_t inAt_, inLeft_;   // where the unread stored bytes are, and how many
  std::vector<unsigned char> in_;
  size_t inPos_ = 0;
  z_stream z_{};
  bool zInit_ = false, ended_ = false;
  std::optional<std::string> failed_;
};

Result<std::unique_ptr<Reader>> openIndex(const std::shared_ptr<Archive>& a, uint64_t index) {
  if (index >= a->entries.size()) return Error{"no entry"};
  const CentralEntry& e = a->entries[index];
  if (e.flags & 1) return Error{"encrypted entries are not supported"};
  unsigned char h[kLocalLen];
  if (auto s = a->readExact(h, sizeof h, e.localOffset); !s) return s.error();
  if (get32(h) != kLocalSig) return Error{"bad local header"};
  // Data that claims to run past the archive's end fails when it is read.
  const uint64_t dataAt = e.localOffset + kLocalLen + get16(h + 26) + get16(h + 28);
  auto r = std::make_unique<EntryReader>(a, e, dataAt);
  if (auto s = r->start(); !s) return s.error();
  return std::unique_ptr<Reader>(std::move(r));
}

}  // namespace

Result<std::unique_ptr<Reader>> PackEntry::open() const {
  if (!archive_) return Error{"no entry"};
  return openIndex(archive_, index_);
}

Result<Pack> ReadPack(ReaderAt& r, int64_t size) {
  if (size < 0) return Error{"not an update file: negative size"};
  auto archive = std::make_shared<Archive>();
  archive->reader = &r;
  archive->size = static_cast<uint64_t>(size);
  if (auto s = readDirectory(*archive); !s) return Error{"not an update file: " + s.error().text};

  Pack out;
  bool haveExe = false;
  for (size_t i = 0; i < archive->entries.size(); ++i) {
    const CentralEntry& e = archive->entries[i];
    if (e.name == kPackExeName) {
      out.exe = PackBuilder::entry(archive, i, e.name, e.usize);
      haveExe = true;
    } else if (e.name == kPackManifestName) {
      if (e.usize > static_cast<uint64_t>(kMaxManifestBytes)) return Error{"manifest too large"};
      auto rd = openIndex(archive, i);
      if (!rd) return rd.error();
      if (Status st2 = readManifestEntry(**rd, out.manifest); !st2) return st2.error();
    }
  }
  if (Status whole = checkPackWhole(haveExe, out); !whole) return whole.error();
  return out;
}

}  // namespace talmora::updfmt
