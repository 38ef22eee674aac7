#include "talmora/service/send/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "talmora/http/serve_content.h"
#include "talmora/util/decimal.h"
#include "talmora/util/utf.h"

namespace talmora {

void DownloadSink::progress(const std::string& id, int64_t got, int64_t size) const {
  if (states && !id.empty()) states->report(id, got, size, clock->nowMs());
}

void DownloadSink::touch(int64_t nowMs) const {
  if (lastActivity) lastActivity->store(nowMs);
}

std::string rfc5987(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                (c != 0 && std::string_view("!#$&+-.^_`|~").find(char(c)) != std::string_view::npos);
    if (keep) {
      out += char(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

int64_t rangeStart(const http::Request& req) {
  std::string_view h = req.header("Range");
  if (h.substr(0, 6) != "bytes=") return 0;
  h.remove_prefix(6);
  h = h.substr(0, h.find(','));
  while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
  while (!h.empty() && h.back() == ' ') h.remove_suffix(1);
  size_t dash = h.find('-');
  if (dash == std::string_view::npos || dash == 0) return 0;
  std::string_view first = h.substr(0, dash);
  while (!first.empty() && first.back() == ' ') first.remove_suffix(1);
  auto v = parseDecimal64(first);
  if (!v || *v < 0) return 0;
  return *v;
}

namespace {

std::unique_ptr<File> keepRegular(Result<std::unique_ptr<File>> file, PathFacts& facts) {
  if (!file) return nullptr;
  auto f = examine(**file);
  if (!f || f->kind != FileKind::regular) return nullptr;
  facts = *f;
  return std::move(*file);
}

}  // namespace

// O_NONBLOCK: opening a FIFO must not wait for a writer.
std::unique_ptr<File> openRegular(Env& env, const std::string& path, PathFacts& facts) {
  return keepRegular(env.open(path, O_RDONLY | O_NONBLOCK), facts);
}

std::unique_ptr<File> openRegularBeneath(Env& env, const std::string& base, const std::string& rel, PathFacts& facts) {
  return keepRegular(env.openBeneath(base, rel, O_RDONLY | O_NONBLOCK), facts);
}

void DownloadProgress::onStatus(int code) {
  ok_ = code == 200 || code == 206;
  if (code == 206) start_ = rstart_;
  // An empty file is complete once its header goes out: no body write follows.
  if (code == 200 && size_ == 0 && !head_) sink_.progress(id_, 0, 0);
}

void DownloadProgress::onWrite(int64_t n) {
  if (!ok_) return;
  written_ += n;
  const int64_t now = sink_.clock->nowMs();
  if (!throttle_.due(now, start_ + written_, size_)) return;
  sink_.touch(now);
  sink_.progress(id_, start_ + written_, size_);
}

std::optional<std::string> servableRel(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string out;
  for (;;) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

void serveFile(http::Request& req, http::Response& res, const std::string& id, int fd, const PathFacts& facts,
               std::string_view name, const DownloadSink& sink) {
  res.headers().set("Content-Type", "application/octet-stream");
  res.headers().set("Content-Disposition", "attachment; filename*=UTF-8''" + rfc5987(sanitizeUTF8(name)));
  sink.touch(sink.clock->nowMs());
  DownloadProgress progress(sink, id, facts.size, rangeStart(req), req.method() == "HEAD");
  http::ServeHooks hooks;
  hooks.onStatus = [&progress](int code) { progress.onStatus(code); };
  hooks.onWrite = [&progress](int64_t n) { progress.onWrite(n); };
  http::FileSource src(fd, facts.size);
  http::serveContent(req, res, facts.mtimeMs, src, hooks);
}

}  // namespace talmora
