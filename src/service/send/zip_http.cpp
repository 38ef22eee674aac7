// "/out/zip": the whole outbox as one archive, streamed with its exact length
// announced first. Once the header is out a failure can only cut the
// connection, so that the browser sees a failed download, never a complete
// archive that is wrong.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "talmora/app/globals.h"
#include "talmora/app/ui_text.h"
#include "talmora/http/router.h"
#include "talmora/service/messages.h"
#include "talmora/service/send/send_service.h"
#include "talmora/service/send/zip.h"
#include "talmora/util/utf.h"

namespace talmora {
namespace {

constexpr std::string_view kArchiveName = "Talmora Transfer.zip";

// A folder item is opened below the outbox following no link, as "/out/f/"
// opens it; a reference at the path the host shared.
Result<std::unique_ptr<File>> openEntry(Env& env, const std::string& out, const std::string& abs,
                                        const std::string& rel) {
  if (!rel.empty()) return env.openBeneath(out, rel, O_RDONLY | O_NONBLOCK);
  return env.open(abs, O_RDONLY | O_NONBLOCK);
}

std::optional<PathFacts> examineEntry(Env& env, const std::string& out, const OutItem& it) {
  if (it.rel.empty()) return examine(env, it.abs, true);
  auto file = openEntry(env, out, it.abs, it.rel);
  if (!file) return std::nullopt;
  return examine(**file);
}

std::vector<zipEnt> chooseEntries(Env& env, const std::string& out, const std::vector<OutItem>& items) {
  std::vector<zipEnt> entries;
  std::set<std::u32string> used;
  for (const OutItem& it : items) {
    if (it.missing) continue;
    // The name field claims UTF-8: a reference's name may hold other bytes.
    std::string name = freeEntryName(sanitizeUTF8(it.name), used);
    auto f = examineEntry(env, out, it);
    if (!f || f->kind != FileKind::regular) continue;
    used.insert(foldName(name));
    zipEnt e;
    e.id = it.id;
    e.abs = it.abs;
    e.rel = it.rel;
    e.name = std::move(name);
    e.size = f->size;
    int64_t secs = f->mtimeMs >= 0 ? f->mtimeMs / 1000 : -((-f->mtimeMs + 999) / 1000);
    DosStamp d = dosDateTime(secs);
    e.dosDate = d.date;
    e.dosTime = d.time;
    e.mtime = secs;
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace

void SendService::handleOutZip(http::Request& req, http::Response& res) {
  std::vector<zipEnt> entries = chooseEntries(ctx_.env, ctx_.out, outItems());
  if (entries.empty()) {
    res.send(404, "text/plain; charset=utf-8", msgFor(reqLang(req), "no_files") + "\n");
    return;
  }
  const ZipLayout layout = zipLayout(entries);
  res.headers().set("Content-Type", "application/zip");
  res.headers().set("Content-Disposition", "attachment; filename*=UTF-8''" + rfc5987(kArchiveName));
  res.headers().set("Content-Length", std::to_string(layout.total));
  res.writeHeader(200);
  if (req.method() == "HEAD") return;

  const DownloadSink s = sink(req);
  s.touch(ctx_.env.clock().nowMs());
  BufPool::Lease buf = bufPool_.get();

  int64_t written = 0;
  const ZipWrite out = [&](std::string_view bytes) {
    if (!res.write(bytes)) return false;
    written += int64_t(bytes.size());
    return true;
  };
  auto fail = [&](const std::string& why) {
    consoleLine(uiText(Txt::kZipInterrupted, {why}));
    res.abort();
  };
  const std::string lostText = uiText(Txt::kZipConnectionLost);

  for (zipEnt& e : entries) {
    if (!out(e.localHeader())) return fail(lostText);
    auto opened = openEntry(ctx_.env, ctx_.out, e.abs, e.rel);
    if (!opened) return fail(Error::fromErrno("open " + e.abs, opened.error().code).text);
    const int fd = (*opened)->fd();
    ProgressThrottle throttle;
    const ZipProgress progress = [&](int64_t done) {
      int64_t now = ctx_.env.clock().nowMs();
      if (!throttle.due(now, done, e.size)) return;
      s.touch(now);
      s.progress(e.id, done, e.size);
    };
    const ZipRead in = [&](char* p, size_t n) -> Result<size_t> {
      for (;;) {
        ssize_t r = ::read(fd, p, n);
        if (r >= 0) return size_t(r);
        if (errno != EINTR) return Error::fromErrno("read", errno);
      }
    };
    auto crc = storedDeflate(out, in, e.size, buf.data(), buf.size(), progress);
    if (!crc) {
      if (res.failed()) return fail(lostText);
      return fail(uiText(Txt::kZipFileChanged, {crc.error().text}));
    }
    e.crc = *crc;
    if (e.size == 0) s.progress(e.id, 0, 0);
    if (!out(e.descriptor())) return fail(lostText);
  }
  if (written != layout.cdOffset) return fail(uiText(Txt::kZipWrongLayout));
  for (const zipEnt& e : entries) {
    if (!out(e.centralHeader())) return fail(lostText);
  }
  if (!out(zipEnd(int64_t(entries.size()), layout.cdOffset, layout.cdSize, layout.zip64))) return fail(lostText);
  if (written != layout.total) {
    consoleLine(uiText(Txt::kZipWrongSize, {std::to_string(written), std::to_string(layout.total)}));
  }
}

}  // namespace talmora
