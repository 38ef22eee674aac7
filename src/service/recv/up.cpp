// One chunk of an upload: appended at the partial file's end under the
// file's lock; the last byte moves the file into place.
#include <cerrno>

#include "talmora/app/format.h"
#include "talmora/app/globals.h"
#include "talmora/app/ui_text.h"
#include "talmora/service/guards.h"
#include "talmora/service/messages.h"
#include "talmora/service/recv/receiving.h"
#include "talmora/service/recv/temp_folder.h"

namespace talmora {

namespace {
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

}  // namespace

void Receiving::up(http::Request& req, http::Response& res, const dest& d) {
  auto rel = d.rel(req.query("p").value_or(""));
  if (!rel) {
    apiErr(res, req, 422, rel.error().key);
    return;
  }
  auto num = [&](const char* name) -> std::optional<int64_t> {
    auto v = req.query(name);
    return v ? parseDecimal64(*v) : std::nullopt;
  };
  auto s = num("s"), o = num("o"), m = num("m");
  if (!s || !o || !m || *s < 0 || *o < 0 || *o > *s) {
    apiErr(res, req, 400, "bad_params");
    return;
  }
  auto len = req.contentLength();
  if (!len) {
    apiErr(res, req, 411, "need_length");
    return;
  }
  if (*len > kMaxChunk) {
    apiErr(res, req, 413, "chunk_too_big");
    return;
  }
  if (*len < 0 || *len > *s - *o) {
    apiErr(res, req, 400, "too_much_data");
    return;
  }

  std::string key = fileKey(d.keyPath(*rel), *s, *m);
  auto release = locks_.lock(key, [&req] { req.abortRead(); });
  struct Release {
    std::function<void()>& f;
    ~Release() { f(); }
  } releaseAtEnd{release};

  if (auto n = done_.name(ctx_.env, d.base, key, *s)) {
    writeJSON(res, 200, doneBody(*n));
    return;
  }

  std::string partial = ctx_.tmp + "/" + partialName(key);
  Env& env = ctx_.env;
  int64_t have = 0;
  if (auto st = env.lstat(partial)) {
    // Only our own partial file may be written: a link or anything else
    // at its name is refused, never followed.
    if (st->type != FileType::regular) {
      apiErr(res, req, 507, "create_failed",
             {Error::fromErrno("open", st->type == FileType::symlink ? ELOOP : EEXIST).text});
      return;
    }
    have = st->size;
  } else if (st.error().code != ENOENT) {
    apiErr(res, req, 500, "disk_error", {Error::fromErrno("stat", st.error().code).text});
    return;
  }
  if (have > *s) {
    (void)env.unlink(partial);
    have = 0;
  }
  if (*o != have) {
    writeJSON(res, 409, offsetBody(have));
    return;
  }

  auto opened = openPartial(env, partial);
  if (!opened) {
    apiErr(res, req, 507, "create_failed", {opened.error().text});
    return;
  }
  File& f = **opened;
  if (Status st = f.seek(*o); !st) {
    apiErr(res, req, 500, "disk_error", {Error::fromErrno("seek", st.error().code).text});
    return;
  }

  req.setReadDeadline(std::chrono::seconds(180));
  auto buf = bufPool_.get();
  std::string from = clientAddr(req);
  // The answers name the failing step, not the temporary file's path.
  auto write = [&f](const char* p, size_t n) {
    WriteOutcome w;
    if (Status st = f.writeAll(std::string_view(p, n), &w.n); !st) w.err = Error::fromErrno("write", st.error().code);
    return w;
  };
  CopyResult cr = copyN(write, [&req](char* p, size_t n) { return req.read(p, n); }, *len, buf.data(), buf.size(),
                        [&](int64_t n, int64_t total) {
                          ctx_.lastActivity.store(ctx_.clock.nowMs());
                          if (!d.outbox) act_.update(key, *rel, *s, *o + total, n, false, from);
                        },
                        [&req] { return req.bodyReady(); });
  int64_t reached = *o + cr.copied;
  // A file reported as done must survive a crash: its data, and the time
  // that lets a later plan recognise it, reach the disk before the rename
  // that makes it visible. A crash before the rename leaves a complete
  // partial with the client's old time; the start-up clean-up goes by the
  // last status change instead, so it keeps that partial.
  if (!cr.writeErr && !cr.readErr && reached == *s) {
    if (*m > 0) (void)f.setTimes(*m, *m);
    if (Status st = f.sync(); !st) cr.writeErr = Error::fromErrno("sync", st.error().code);
  }
  if (Status st = f.close(); !st && !cr.writeErr) cr.writeErr = Error::fromErrno("close", st.error().code);

  if (cr.writeErr) {
    consoleLine(Txt::kUpWriteError, {*rel, cr.writeErr->text});
    apiErr(res, req, 507, "write_failed", {cr.writeErr->text});
    return;
  }
  if (cr.readErr) {
    // No answer: the client learns the offset from its next chunk or plan.
    res.abort();
    return;
  }
  if (reached < *s) {
    writeJSON(res, 200, offsetBody(reached));
    return;
  }

  auto name = finalize(ctx_.env, ctx_.names, d.base, *rel, partial, *s, *m);
  if (!name) {
    consoleLine(Txt::kUpSaveFailed, {*rel, name.error().text});
    apiErr(res, req, 422, "save_failed", {name.error().text});
    return;
  }
  done_.record(key, *name);
  if (d.outbox) {
    markAdded(*name);
    consoleLine(Txt::kUpForMac, {*name, humanSize(*s)});
  } else {
    act_.update(key, *name, *s, *s, 0, true, from);
    consoleLine(Txt::kUpReceived, {*name, humanSize(*s)});
  }
  writeJSON(res, 200, doneBody(*name));
}

}  // namespace talmora
