// One chunk of an upload: appended at the partial file's end under the
// file's lock; the last byte moves the file into place.
#include <cerrno>
#include <chrono>
#include <memory>

#include "talmora/app/format.h"
#include "talmora/app/globals.h"
#include "talmora/app/ui_text.h"
#include "talmora/service/guards.h"
#include "talmora/service/messages.h"
#include "talmora/service/recv/errors.h"
#include "talmora/service/recv/finalize.h"
#include "talmora/service/recv/receiving.h"
#include "talmora/service/recv/temp_folder.h"
#include "talmora/util/decimal.h"

namespace talmora {

struct ChunkRequest {
  std::string rel;  // below the destination
  int64_t size = 0;
  int64_t offset = 0;
  int64_t mtimeMs = 0;
  int64_t length = 0;   // of this chunk's body
  std::string key;      // the file's upload key
  std::string partial;  // its partial file
};

namespace {

constexpr int64_t kMaxChunk = 256 << 20;
// A paused client may sit this long between the bytes of one chunk.
constexpr std::chrono::seconds kChunkReadDeadline{180};

ordered_json offsetBody(int64_t offset) {
  ordered_json v = ordered_json::object();
  v["offset"] = offset;
  return v;
}

ordered_json doneBody(const std::string& name) {
  ordered_json v = ordered_json::object();
  v["done"] = true;
  v["name"] = name;
  return v;
}

// How each refusal is answered; the disk's carry their cause in the message.
struct Refusal {
  recvError code;
  int status;
  bool withCause;
};
constexpr Refusal kRefusals[] = {
    {recvError::bad_path, 422, false},      {recvError::empty_name, 422, false},
    {recvError::too_deep, 422, false},      {recvError::path_too_long, 422, false},
    {recvError::bad_params, 400, false},    {recvError::need_length, 411, false},
    {recvError::chunk_too_big, 413, false}, {recvError::too_much_data, 400, false},
    {recvError::create_failed, 507, true},  {recvError::disk_error, 500, true},
    {recvError::write_failed, 507, true},   {recvError::save_failed, 422, true},
};

void refuse(http::Response& res, const http::Request& req, const Error& e) {
  for (const Refusal& r : kRefusals) {
    if (e.ec == r.code) {
      apiErr(res, req, r.status, msgKey(r.code), r.withCause ? MsgArgs{e.text} : MsgArgs{});
      return;
    }
  }
  apiErr(res, req, 500, msgKey(recvError::disk_error), {e.text});
}

// The query and the body's length, checked in the order the answers promise,
// before any lock is taken or any byte is read.
Result<ChunkRequest> readChunk(const http::Request& req, const Dest& d) {
  ChunkRequest c;
  auto rel = d.rel(req.query("p").value_or(""));
  if (!rel) return rel.error();
  c.rel = std::move(*rel);
  auto num = [&](const char* name) -> std::optional<int64_t> {
    auto v = req.query(name);
    return v ? parseDecimal64(*v) : std::nullopt;
  };
  auto s = num("s"), o = num("o"), m = num("m");
  if (!s || !o || !m || *s < 0 || *o < 0 || *o > *s) return makeError(recvError::bad_params);
  auto len = req.contentLength();
  if (!len) return makeError(recvError::need_length);
  if (*len > kMaxChunk) return makeError(recvError::chunk_too_big);
  if (*len < 0 || *len > *s - *o) return makeError(recvError::too_much_data);
  c.size = *s;
  c.offset = *o;
  c.mtimeMs = *m;
  c.length = *len;
  c.key = fileKey(d.keyPath(c.rel), c.size, c.mtimeMs);
  c.partial = d.tmp + "/" + partialName(c.key);
  return c;
}

// How much of the file its partial file holds: 0 when there is none, or when
// it is longer than the file (it is removed then). Only our own partial file
// may be written: a link or anything else at its name is refused, never
// followed.
Result<int64_t> partialHolds(Env& env, const std::string& partial, int64_t size) {
  int64_t have = 0;
  if (auto st = env.lstat(partial)) {
    if (st->type != FileType::regular) {
      return makeError(recvError::create_failed,
                       Error::fromErrno("open", st->type == FileType::symlink ? ELOOP : EEXIST).text);
    }
    have = st->size;
  } else if (st.error().code != ENOENT) {
    return makeError(recvError::disk_error, Error::fromErrno("stat", st.error().code).text);
  }
  if (have > size) {
    (void)env.unlink(partial);
    have = 0;
  }
  return have;
}

// The partial file open for writing at offset. The errors name the failing
// step, not the temporary file's path.
Result<std::unique_ptr<File>> openPartialAt(Env& env, const std::string& partial, int64_t offset) {
  auto opened = openPartial(env, partial);
  if (!opened) return makeError(recvError::create_failed, opened.error().text);
  if (Status st = (*opened)->seek(offset); !st) {
    return makeError(recvError::disk_error, Error::fromErrno("seek", st.error().code).text);
  }
  return std::move(*opened);
}

// A file reported as done must survive a crash: its data, and the time that
// lets a later plan recognise it, reach the disk before the rename that makes
// it visible. A crash before the rename leaves a complete partial with the
// client's old time; the start-up clean-up goes by the last status change
// instead, so it keeps that partial. A failed flush or close becomes the
// chunk's write error.
void closeChunk(File& f, const ChunkRequest& c, CopyResult& cr) {
  if (!cr.writeErr && !cr.readErr && c.offset + cr.copied == c.size) {
    if (c.mtimeMs > 0) (void)f.setTimes(c.mtimeMs, c.mtimeMs);
    if (Status st = f.sync(); !st) cr.writeErr = Error::fromErrno("sync", st.error().code);
  }
  if (Status st = f.close(); !st && !cr.writeErr) cr.writeErr = Error::fromErrno("close", st.error().code);
}

// Calls the release it was given when the handler leaves, however it leaves.
struct ReleaseAtEnd {
  std::function<void()> release;
  ~ReleaseAtEnd() { release(); }
};

}  // namespace

void Receiving::up(http::Request& req, http::Response& res, const Dest& d) {
  auto chunk = readChunk(req, d);
  if (!chunk) return refuse(res, req, chunk.error());
  const ChunkRequest& c = *chunk;

  ReleaseAtEnd locked{locks_.lock(c.key, [&req] { req.abortRead(); })};
  if (auto n = done_.name(ctx_.env, d.base, c.key, c.size)) {
    writeJSON(res, 200, doneBody(*n));
    return;
  }
  auto have = partialHolds(ctx_.env, c.partial, c.size);
  if (!have) return refuse(res, req, have.error());
  if (c.offset != *have) {
    writeJSON(res, 409, offsetBody(*have));
    return;
  }
  auto file = openPartialAt(ctx_.env, c.partial, c.offset);
  if (!file) return refuse(res, req, file.error());

  const std::string from = clientAddr(req);
  CopyResult cr = receive(req, **file, c, d, from);
  closeChunk(**file, c, cr);
  if (cr.writeErr) {
    consoleLine(Txt::kUpWriteError, {c.rel, cr.writeErr->text});
    return refuse(res, req, makeError(recvError::write_failed, cr.writeErr->text));
  }
  if (cr.readErr) {
    // No answer: the client learns the offset from its next chunk or plan.
    res.abort();
    return;
  }
  if (int64_t reached = c.offset + cr.copied; reached < c.size) {
    writeJSON(res, 200, offsetBody(reached));
    return;
  }
  complete(req, res, c, d, from);
}

CopyResult Receiving::receive(http::Request& req, File& f, const ChunkRequest& c, const Dest& d,
                              const std::string& from) {
  req.setReadDeadline(kChunkReadDeadline);
  auto buf = bufPool_.get();
  auto write = [&f](const char* p, size_t n) {
    WriteOutcome w;
    if (Status st = f.writeAll(std::string_view(p, n), &w.n); !st) w.err = Error::fromErrno("write", st.error().code);
    return w;
  };
  auto read = [&req](char* p, size_t n) { return req.read(p, n); };
  auto progress = [&](int64_t n, int64_t total) {
    ctx_.lastActivity.store(ctx_.env.clock().nowMs());
    if (!d.outbox) act_.update(c.key, c.rel, c.size, c.offset + total, n, false, from);
  };
  return copyN(write, read, c.length, buf.data(), buf.size(), progress, [&req] { return req.bodyReady(); });
}

void Receiving::complete(http::Request& req, http::Response& res, const ChunkRequest& c, const Dest& d,
                         const std::string& from) {
  auto name = finalize(ctx_.env, ctx_.names, d.base, c.rel, c.partial, c.size, c.mtimeMs);
  if (!name) {
    consoleLine(Txt::kUpSaveFailed, {c.rel, name.error().text});
    return refuse(res, req, makeError(recvError::save_failed, name.error().text));
  }
  done_.record(c.key, *name);
  if (d.outbox) {
    markAdded(*name);
    consoleLine(Txt::kUpForMac, {*name, humanSize(c.size)});
  } else {
    act_.update(c.key, *name, c.size, c.size, 0, true, from);
    consoleLine(Txt::kUpReceived, {*name, humanSize(c.size)});
  }
  writeJSON(res, 200, doneBody(*name));
}

}  // namespace talmora
