#include "talmora/updfmt/pack.h"

#include "pack_parts.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "talmora/util/utf.h"

namespace talmora::updfmt {

struct Archive {
  zip_t* za = nullptr;
  ~Archive() {
    if (za) zip_discard(za);
  }
};

namespace {

// libzip reads the package through this callback, never past `size`.
struct Source {
  ReaderAt* reader;
  uint64_t size;
  uint64_t pos = 0;
  zip_error_t error;
};

zip_int64_t sourceCallback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<Source*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      s->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      uint64_t n = std::min<uint64_t>(len, s->size - std::min(s->pos, s->size));
      uint64_t done = 0;
      while (done < n) {
        auto got = s->reader->readAt(static_cast<char*>(data) + done, n - done, static_cast<int64_t>(s->pos + done));
        if (!got) {
          zip_error_set(&s->error, ZIP_ER_READ, got.error().code);
          return -1;
        }
        if (*got == 0) break;
        done += *got;
      }
      s->pos += done;
      return static_cast<zip_int64_t>(done);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s->error);
      if (!st) return -1;
      zip_stat_init(st);
      st->size = s->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&s->error);
      delete s;
      return 0;
    case ZIP_SOURCE_SEEK: {
      zip_int64_t p = zip_source_seek_compute_offset(s->pos, s->size, data, len, &s->error);
      if (p < 0) return -1;
      s->pos = static_cast<uint64_t>(p);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(s->pos);
    case ZIP_SOURCE_ACCEPT_EMPTY:
      return 0;  // an empty file is no archive
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_ACCEPT_EMPTY, -1);
    default:
      zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

std::string errorText(zip_error_t* e) { return zip_error_strerror(e); }

// Yields no more than the declared uncompressed size: a stored entry whose
// compressed size lies would otherwise run on into the following records.
class EntryReader final : public Reader {
 public:
  EntryReader(std::shared_ptr<Archive> a, zip_file_t* f, uint64_t size)
      : archive_(std::move(a)), f_(f), left_(size) {}
  ~EntryReader() override { zip_fclose(f_); }
  Result<size_t> read(char* buf, size_t n) override {
    if (n == 0) return size_t{0};
    if (left_ == 0) {
      // One probe byte tells a clean end from an entry longer than declared.
      char probe;
      zip_int64_t got = zip_fread(f_, &probe, 1);
      if (got < 0) return Error{errorText(zip_file_get_error(f_))};
      if (got > 0) return Error{"entry longer than its declared size"};
      return size_t{0};
    }
    zip_int64_t got = zip_fread(f_, buf, std::min<uint64_t>(n, left_));
    if (got < 0) return Error{errorText(zip_file_get_error(f_))};
    left_ -= static_cast<uint64_t>(got);
    return static_cast<size_t>(got);
  }

 private:
  std::shared_ptr<Archive> archive_;
  zip_file_t* f_;
  uint64_t left_;
};

Result<std::unique_ptr<Reader>> openIndex(const std::shared_ptr<Archive>& a, uint64_t index, uint64_t size) {
  zip_file_t* f = zip_fopen_index(a->za, index, 0);
  if (!f) return Error{errorText(zip_get_error(a->za))};
  return std::unique_ptr<Reader>(std::make_unique<EntryReader>(a, f, size));
}

}  // namespace

Result<std::unique_ptr<Reader>> PackEntry::open() const {
  if (!archive_) return Error{"no entry"};
  return openIndex(archive_, index_, size_);
}

Result<Pack> ReadPack(ReaderAt& r, int64_t size) {
  if (size < 0) return Error{"not an update file: negative size"};
  auto* src = new Source{&r, static_cast<uint64_t>(size)};
  zip_error_init(&src->error);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* zs = zip_source_function_create(sourceCallback, src, &err);
  if (!zs) {
    zip_error_fini(&src->error);
    delete src;
    std::string text = "not an update file: " + errorText(&err);
    zip_error_fini(&err);
    return Error{text};
  }
  zip_t* za = zip_open_from_source(zs, ZIP_RDONLY, &err);
  if (!za) {
    std::string text = "not an update file: " + errorText(&err);
    zip_error_fini(&err);
    zip_source_free(zs);  // also frees src
    return Error{text};
  }
  zip_error_fini(&err);
  auto archive = std::make_shared<Archive>();
  archive->za = za;

  Pack out;
  bool haveExe = false;
  zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0) continue;
    if (!(st.valid & ZIP_STAT_NAME) || !st.name) continue;
    std::string_view name = st.name;
    if (name == kPackExeName) {
      if (!(st.valid & ZIP_STAT_SIZE)) continue;
      out.exe = PackBuilder::entry(archive, static_cast<uint64_t>(i), std::string(name), st.size);
      haveExe = true;
    } else if (name == kPackManifestName) {
      if (!(st.valid & ZIP_STAT_SIZE) || st.size > static_cast<uint64_t>(kMaxManifestBytes))
        return Error{"manifest too large"};
      auto rd = openIndex(archive, static_cast<uint64_t>(i), st.size);
      if (!rd) return rd.error();
      if (Status st2 = readManifestEntry(**rd, out.manifest); !st2) return st2.error();
    }
  }
  if (Status whole = checkPackWhole(haveExe, out); !whole) return whole.error();
  return out;
}

}  // namespace talmora::updfmt
