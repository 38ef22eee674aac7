#include "talmora/companion/uploads.h"

#include <fcntl.h>

#include <chrono>

#include "talmora/companion/session.h"
#include "talmora/util/json.h"
#include "talmora/util/stop_wake.h"

namespace talmora::companion {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int64_t kChunk = 16 << 20;   // the page's chunk, well below the PC's limit
constexpr size_t kPlanBatch = 500;      // files per planning request, as the page
constexpr int kMaxAttempts = 8;         // failures in a row, with growing waits: about two minutes
constexpr int kMaxConflicts = 16;       // 409 answers in a row without a byte sent
constexpr auto kLinkEvery = std::chrono::milliseconds(300);
constexpr auto kLineEvery = std::chrono::seconds(5);
// The link's frames hold at most 1 MiB; the lists in the reports stay well below.
constexpr size_t kListBytes = 512 << 10;

std::string shown(const std::string& rel) { return printable(rel); }

std::string counted(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The PC may still be starting, or busy: these are worth another try.
bool passing(long status) { return status == 408 || status == 429 || status >= 500; }

std::optional<int64_t> intField(const std::string& body, const char* key) {
  auto j = parseJSON(body);
  if (!j || !j->is_object() || !j->contains(key) || !(*j)[key].is_number_integer()) return std::nullopt;
  return (*j)[key].get<int64_t>();
}

std::string upPath(const SendFile& f, int64_t offset) {
  return "/api/up?p=" + PcWeb::escapePath(f.rel) + "&s=" + std::to_string(f.size) + "&o=" + std::to_string(offset) +
         "&m=" + std::to_string(f.mtimeMs);
}

// A file that changed after it was handed over would reach the PC as a
// mixture of two versions (the key names the old one).
bool unchanged(File& file, const SendFile& f) {
  auto info = file.info();
  return info && info->size == f.size && info->mtimeMs == f.mtimeMs;
}

}  // namespace

// The PC's web client for the port it named last; a new port (the PC
// restarted on another) gets a new client and so a new login.
class Uploader::Web {
 public:
  explicit Web(Uploader& u) : u_(u) {}
  PcWeb& get() {
    int port = 0;
    {
      std::lock_guard lk(u_.mu_);
      port = u_.port_;
    }
    if (!web_ || port != port_) {
      web_.emplace(WebOptions{u_.o_.host, port, u_.o_.pin, u_.o_.maxRate});
      port_ = port;
    }
    return *web_;
  }

 private:
  Uploader& u_;
  int port_ = 0;
  std::optional<PcWeb> web_;
};

Uploader::Uploader(Env& env, UploadOptions o, desk::FileXfer* fx) : env_(env), o_(std::move(o)), fx_(fx) {
  task_ = std::jthread([this](std::stop_token st) { loop(st); });
}

Uploader::~Uploader() {
  task_.request_stop();
  task_.join();
}

void Uploader::say(const std::string& line) const {
  if (o_.say) o_.say(line);
}

void Uploader::SetWebPort(int port) {
  {
    std::lock_guard lk(mu_);
    port_ = port;
  }
  cv_.notify_all();
}

std::vector<SendReply> Uploader::accept(const std::vector<std::string>& paths) {
  std::vector<SendReply> replies;
  std::vector<SendFile> batch;
  for (const std::string& p : paths) {
    const std::string name = printable(p);
    if (p.empty() || p.front() != '/') {
      replies.push_back({false, name + " is not an absolute path"});
      continue;
    }
    auto set = listForSending(env_, p);
    if (!set) {
      replies.push_back({false, name + " " + set.error().text + "; nothing is sent for it"});
      continue;
    }
    std::string text = "sending " + name;
    if (set->files.size() > 1 || set->files[0].path != p) text += ": " + counted(set->files.size(), "file", "files");
    text += " (" + std::to_string(set->bytes) + " bytes)";
    if (set->unreadable) text += "; " + counted(set->unreadable, "item", "items") + " that cannot be read left out";
    if (set->unusual) text += "; " + counted(set->unusual, "link or special file", "links or special files") + " left out";
    replies.push_back({true, text});
    for (auto& f : set->files) batch.push_back(std::move(f));
  }
  if (!batch.empty()) {
    {
      std::lock_guard lk(mu_);
      queue_.push_back(std::move(batch));
    }
    cv_.notify_all();
  }
  return replies;
}

void Uploader::waitIdle() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return queue_.empty() && !busy_; });
}

void Uploader::loop(std::stop_token stop) {
  StopWake wake(stop, mu_, cv_);
  std::unique_lock lk(mu_);
  while (!stop.stop_requested()) {
    if (queue_.empty()) {
      cv_.wait(lk, [&] { return !queue_.empty() || stop.stop_requested(); });
      continue;
    }
    std::vector<SendFile> files = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lk.unlock();
    work(std::move(files), stop);
    lk.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

bool Uploader::waitForPort(std::stop_token stop) {
  StopWake wake(stop, mu_, cv_);
  std::unique_lock lk(mu_);
  if (port_ <= 0) {
    lk.unlock();
    say("waiting for the connection to the PC before sending");
    lk.lock();
  }
  cv_.wait(lk, [&] { return port_ > 0 || stop.stop_requested(); });
  return !stop.stop_requested();
}

std::optional<std::vector<Uploader::Plan>> Uploader::plan(Web& web, const std::vector<SendFile>& files,
                                                          std::stop_token stop) {
  ordered_json body = ordered_json::array();
  for (const auto& f : files) body.push_back({{"p", f.rel}, {"s", f.size}, {"m", f.mtimeMs}});
  const std::string text = encodeJSON(body);
  for (int attempt = 0; attempt < kMaxAttempts && !stop.stop_requested(); ++attempt) {
    // A PC that stops answering must not hold up the companion's end.
    auto r = web.get().postJSON("/api/plan", text, [&](int64_t) { return !stop.stop_requested(); });
    std::string why;
    if (r && r->status == 200) {
      auto j = parseJSON(r->body);
      if (j && j->is_object() && (*j)["items"].is_array() && (*j)["items"].size() == files.size()) {
        std::vector<Plan> out;
        for (const auto& it : (*j)["items"]) {
          Plan p;
          if (it.is_object()) {
            if (it.contains("o") && it["o"].is_number_integer()) p.offset = it["o"].get<int64_t>();
            p.skip = it.contains("skip") && it["skip"].is_boolean() && it["skip"].get<bool>();
            if (it.contains("err") && it["err"].is_string()) p.err = it["err"].get<std::string>();
          }
          out.push_back(p);
        }
        return out;
      }
      why = "the PC's plan did not list the files";
    } else if (r && !passing(r->status)) {
      say("the PC refused the list of files: " + PcWeb::describe(r->status, r->body));
      return std::nullopt;
    } else if (!r && r.error().code == 403) {
      say("cannot send: " + r.error().text);
      return std::nullopt;
    } else {
      why = r ? PcWeb::describe(r->status, r->body) : r.error().text;
    }
    const auto wait = reconnectWait(attempt);
    say("asking the PC about the files failed: " + why + "; trying again in " + std::to_string(wait.count()) + " s");
    (void)sleepUnlessStopped(wait, stop);
  }
  if (!stop.stop_requested()) say("gave up asking the PC about the files");
  return std::nullopt;
}

std::optional<std::string> Uploader::upload(Web& web, const SendFile& f, int64_t offset,
                                            const std::function<void(int64_t)>& progress, std::stop_token stop) {
  auto file = env_.open(f.path, O_RDONLY);
  if (!file) {
    say("cannot read " + printable(f.path) + ": " + file.error().text + "; it is not sent");
    return std::nullopt;
  }
  if (!unchanged(**file, f)) {
    say(printable(f.path) + " changed after it was handed over; send it again");
    return std::nullopt;
  }
  if (offset > 0) say("resuming " + shown(f.rel) + " at " + std::to_string(offset) + " bytes");
  int failures = 0, conflicts = 0;
  bool resync = false;
  auto lastLine = SteadyClock::now();
  while (!stop.stop_requested()) {
    std::string why;
    if (resync) {
      // The PC holds what reached its disk before the break; ask it how much.
      auto p = plan(web, {f}, stop);
      if (!p) return std::nullopt;
      const Plan& one = p->front();
      if (!one.err.empty()) {
        say("the PC refused " + shown(f.rel) + ": " + printable(one.err));
        return std::nullopt;
      }
      if (one.skip) return f.rel;
      offset = one.offset;
      resync = false;
      if (offset > 0) say("resuming " + shown(f.rel) + " at " + std::to_string(offset) + " bytes");
    }
    if (!unchanged(**file, f)) {
      say(printable(f.path) + " changed while it was sent; send it again");
      return std::nullopt;
    }
    const int64_t len = std::min(kChunk, f.size - offset);
    auto r = web.get().postFile(upPath(f, offset), **file, offset, len, [&](int64_t at) {
      progress(at);
      if (SteadyClock::now() - lastLine >= kLineEvery && f.size > 0) {
        lastLine = SteadyClock::now();
        say("sending " + shown(f.rel) + ": " + std::to_string(at * 100 / f.size) + "% (" + std::to_string(at) +
            " of " + std::to_string(f.size) + " bytes)");
      }
      return !stop.stop_requested();
    });
    if (stop.stop_requested()) return std::nullopt;
    if (r && r->status == 200) {
      auto j = parseJSON(r->body);
      if (j && j->is_object() && j->contains("done") && (*j)["done"].is_boolean() && (*j)["done"].get<bool>()) {
        std::string stored = j->contains("name") && (*j)["name"].is_string() ? (*j)["name"].get<std::string>() : f.rel;
        progress(f.size);
        return stored;
      }
      if (auto o = intField(r->body, "offset"); o && *o > offset && *o <= f.size) {
        offset = *o;
        failures = conflicts = 0;
        continue;
      }
      why = "the PC's answer named no offset";
    } else if (r && r->status == 409) {
      // Another offset than ours: the PC's is the truth (a chunk that
      // reached it before the break, or a part kept from an earlier send).
      auto o = intField(r->body, "offset");
      if (o && *o >= 0 && *o <= f.size && ++conflicts <= kMaxConflicts) {
        if (*o != offset && *o > 0) say("resuming " + shown(f.rel) + " at " + std::to_string(*o) + " bytes");
        offset = *o;
        continue;
      }
      why = "the PC and this computer disagree on the offset";
    } else if (r && !passing(r->status)) {
      say("the PC refused " + shown(f.rel) + ": " + PcWeb::describe(r->status, r->body));
      return std::nullopt;
    } else if (!r && r.error().code == 403) {
      say("cannot send " + shown(f.rel) + ": " + r.error().text);
      return std::nullopt;
    } else {
      why = r ? PcWeb::describe(r->status, r->body) : r.error().text;
    }
    if (++failures >= kMaxAttempts) {
      say("gave up on " + shown(f.rel) + ": " + why + "; sending it again goes on from what the PC has");
      return std::nullopt;
    }
    const auto wait = reconnectWait(failures - 1);
    say("upload of " + shown(f.rel) + " broke off: " + why + "; trying again in " + std::to_string(wait.count()) +
        " s");
    if (!sleepUnlessStopped(wait, stop)) return std::nullopt;
    resync = true;
  }
  return std::nullopt;
}

void Uploader::work(std::vector<SendFile> files, std::stop_token stop) {
  if (!waitForPort(stop)) return;
  int64_t total = 0;
  for (const auto& f : files) total += f.size;
  say("sending " + counted(files.size(), "file", "files") + " (" + std::to_string(total) + " bytes) to the PC");
  const uint32_t serial = fx_ ? fx_->NextSerial() : 0;
  if (fx_) {
    desk::FileOffer offer{serial, "win", {}, total, {}};
    size_t listed = 0;
    for (const auto& f : files) {
      if ((listed += f.rel.size() + 32) > kListBytes) break;
      offer.files.push_back({f.rel, f.size});
    }
    (void)fx_->SendOffer(offer);
  }
  Web web(*this);
  std::vector<std::string> arrived;
  size_t failed = 0;
  int64_t finished = 0;
  auto lastReport = SteadyClock::time_point{};
  for (size_t first = 0; first < files.size() && !stop.stop_requested(); first += kPlanBatch) {
    const size_t end = std::min(files.size(), first + kPlanBatch);
    const std::vector<SendFile> slice(files.begin() + static_cast<ptrdiff_t>(first),
                                      files.begin() + static_cast<ptrdiff_t>(end));
    auto plans = plan(web, slice, stop);
    if (!plans) {
      failed += slice.size();
      continue;
    }
    for (size_t i = 0; i < slice.size() && !stop.stop_requested(); ++i) {
      const SendFile& f = slice[i];
      const Plan& p = (*plans)[i];
      if (!p.err.empty()) {
        say("the PC refused " + shown(f.rel) + ": " + printable(p.err));
        ++failed;
        continue;
      }
      if (p.skip) {
        say(shown(f.rel) + " is already on the PC");
        finished += f.size;
        continue;
      }
      auto progress = [&](int64_t at) {
        const auto now = SteadyClock::now();
        if (!fx_ || now - lastReport < kLinkEvery) return;
        lastReport = now;
        (void)fx_->SendProgress({serial, finished + at, total});
      };
      auto stored = upload(web, f, p.offset, progress, stop);
      if (!stored) {
        ++failed;
        continue;
      }
      finished += f.size;
      arrived.push_back(*stored);
      std::string line = "sent " + shown(f.rel) + " (" + std::to_string(f.size) + " bytes)";
      if (*stored != f.rel) line += "; the PC saved it as " + printable(*stored);
      say(line);
    }
  }
  if (stop.stop_requested()) return;
  if (failed) say(counted(failed, "file", "files") + " of " + std::to_string(files.size()) + " not sent");
  if (!fx_) return;
  (void)fx_->SendProgress({serial, finished, total});
  if (arrived.empty()) {
    (void)fx_->SendCancel({serial, failed ? "nothing could be sent" : "every file is already on the PC"});
    return;
  }
  desk::FileDoneMsg done{serial, {}, true, {}};
  size_t listed = 0;
  for (const auto& n : arrived) {
    if ((listed += n.size() + 4) > kListBytes) break;
    done.names.push_back(n);
  }
  if (failed) done.msg = std::to_string(failed) + " of " + std::to_string(files.size()) + " files not sent";
  (void)fx_->SendDone(done);
}

}  // namespace talmora::companion
