#include "talmora/companion/offers.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "talmora/companion/names.h"
#include "talmora/companion/session.h"
#include "talmora/util/stop_wake.h"

namespace talmora::companion {
namespace {

constexpr auto kProgressEvery = std::chrono::milliseconds(300);
constexpr int kMaxAttempts = 8;  // with growing waits: about two minutes

std::string parentOf(const std::string& rel) {
  const size_t s = rel.rfind('/');
  return s == std::string::npos ? std::string() : rel.substr(0, s);
}

std::string baseOf(const std::string& rel) {
  const size_t s = rel.rfind('/');
  return s == std::string::npos ? rel : rel.substr(s + 1);
}

std::string quoted(const std::string& name) { return "\"" + printable(name) + "\""; }

}  // namespace

OfferAgent::OfferAgent(Env& env, OfferOptions o) : env_(env), o_(std::move(o)) {
  task_ = std::jthread([this](std::stop_token st) { loop(st); });
}

OfferAgent::~OfferAgent() {
  task_.request_stop();
  cv_.notify_all();
}

void OfferAgent::say(const std::string& line) const {
  if (o_.say) o_.say(line);
}

void OfferAgent::SetWebPort(int port) {
  std::lock_guard lk(mu_);
  port_ = port;
}

void OfferAgent::OnCancel(const desk::FileCancelMsg& m) {
  std::lock_guard lk(mu_);
  cancelled_ = m.serial;
}

void OfferAgent::OnOffer(const desk::FileOffer& m) {
  {
    std::lock_guard lk(mu_);
    queue_.push_back(m);
  }
  cv_.notify_all();
}

void OfferAgent::waitIdle() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return queue_.empty() && !busy_; });
}

void OfferAgent::loop(std::stop_token stop) {
  StopWake wake(stop, mu_, cv_);
  std::unique_lock lk(mu_);
  while (!stop.stop_requested()) {
    if (queue_.empty()) {
      cv_.wait(lk, [&] { return !queue_.empty() || stop.stop_requested(); });
      continue;
    }
    desk::FileOffer offer = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lk.unlock();
    work(offer, stop);
    lk.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

// Every folder of relDir, made one level at a time; each level must be a
// real folder beneath the download folder, never a link leading elsewhere.
Status OfferAgent::makeFolders(const std::string& relDir) {
  if (relDir.empty()) return {};
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = relDir.find('/', pos + 1);
    const std::string level = relDir.substr(0, pos);
    auto there = env_.openBeneath(o_.dir, level, O_PATH | O_DIRECTORY);
    if (there) continue;
    if (there.error().code != ENOENT) return there.error();
    if (Status st = env_.mkdir(o_.dir + "/" + level, 0777); !st && st.error().code != EEXIST) return st;
    if (auto again = env_.openBeneath(o_.dir, level, O_PATH | O_DIRECTORY); !again) return again.error();
  }
  return {};
}

void OfferAgent::work(const desk::FileOffer& offer, std::stop_token stop) {
  const std::string from = "the PC";
  if (o_.dir.empty()) return;
  if (offer.refs.size() != offer.files.size()) {
    say("refused an offer from " + from + ": it names " + std::to_string(offer.files.size()) + " files but " +
        std::to_string(offer.refs.size()) + " references");
    (void)fx_.SendCancel({offer.serial, "bad offer"});
    return;
  }
  int64_t total = 0;
  for (const auto& f : offer.files) total += std::max<int64_t>(f.size, 0);
  int64_t finished = 0;
  size_t failed = 0;
  auto last = std::chrono::steady_clock::time_point{};
  for (size_t i = 0; i < offer.files.size() && !stop.stop_requested(); ++i) {
    const std::string& name = offer.files[i].name;
    const std::string& ref = offer.refs[i];
    auto rel = confineName(name);
    if (!rel) {
      say("refused the file " + quoted(name) + " from " + from + ": " + rel.error().text);
      ++failed;
      continue;
    }
    if (!validRefId(ref)) {
      say("refused the file " + quoted(name) + " from " + from + ": its reference is not one the PC makes");
      ++failed;
      continue;
    }
    auto progress = [&](int64_t n) {
      const auto now = std::chrono::steady_clock::now();
      if (now - last < kProgressEvery) return;
      last = now;
      (void)fx_.SendProgress({offer.serial, std::min(finished + n, std::max(total, finished + n)), total});
    };
    int64_t size = offer.files[i].size;
    if (!fetchOne(ref, *rel, name, offer.serial, progress, stop, &size)) {
      ++failed;
      continue;
    }
    finished += size;
  }
  if (stop.stop_requested()) return;
  if (failed == 0) {
    (void)fx_.SendProgress({offer.serial, finished, std::max(total, finished)});
  } else {
    (void)fx_.SendCancel({offer.serial, std::to_string(failed) + " of " + std::to_string(offer.files.size()) +
                                            " files not received"});
  }
}

bool OfferAgent::fetchOne(const std::string& ref, const std::string& rel, const std::string& shown, uint32_t serial,
                          const std::function<void(int64_t)>& progress, std::stop_token stop, int64_t* size) {
  if (Status st = makeFolders(parentOf(rel)); !st) {
    say("refused the file " + quoted(shown) + ": its folder cannot be made beneath " + o_.dir + ": " + st.error().text);
    return false;
  }
  const std::string part = rel + ".part";
  const std::string partPath = o_.dir + "/" + part;
  for (int attempt = 0; attempt < kMaxAttempts && !stop.stop_requested(); ++attempt) {
    std::string why;
    {
      // The umask decides the partial file's mode, as for any download.
      auto f = env_.open(partPath, O_RDWR | O_CREAT | O_NOFOLLOW, 0666);
      if (!f) {
        say("cannot write " + partPath + ": " + f.error().text);
        return false;
      }
      if (auto beneath = env_.openBeneath(o_.dir, part, O_PATH); !beneath) {
        say("refused the file " + quoted(shown) + ": its path leaves " + o_.dir);
        return false;
      }
      auto info = (*f)->info();
      const int64_t offset = info ? info->size : 0;
      if (offset > 0) say("resuming " + printable(rel) + " at " + std::to_string(offset) + " bytes");
      int port = 0;
      {
        std::lock_guard lk(mu_);
        port = port_;
      }
      if (port <= 0) {
        say("cannot fetch " + quoted(shown) + ": the PC named no web port");
        return false;
      }
      PcWeb web({o_.host, port, o_.pin, o_.maxRate});
      int64_t got = offset;
      auto r = web.fetch("/out/r/" + ref + "/" + PcWeb::escapePath(baseOf(rel)), offset, **f, [&](int64_t n) {
        got = n;
        progress(n);
        std::lock_guard lk(mu_);
        return !stop.stop_requested() && cancelled_ != serial;
      });
      // A range beyond the end is what a finished partial file gets back.
      if (r && *r == 416 && offset != *size) {
        (void)::ftruncate((*f)->fd(), 0);
        why = "the partial file did not match";
      } else if (r && (*r == 200 || *r == 206 || *r == 416)) {
        if (auto in = (*f)->info()) got = in->size;
        Status synced = (*f)->sync();
        Status closed = (*f)->close();
        if (!synced || !closed) {
          say("cannot write " + partPath + ": " + (!synced ? synced : closed).error().text);
          return false;
        }
        for (int n = 1; n < 1000; ++n) {
          const std::string name = numberedName(rel, n);
          if (auto there = env_.lstat(o_.dir + "/" + name); !there && there.error().code == ENOENT) {
            if (Status st = env_.rename(partPath, o_.dir + "/" + name); !st) {
              say("cannot save " + printable(name) + ": " + st.error().text);
              return false;
            }
            *size = got;
            say("downloaded " + printable(name) + " (" + std::to_string(got) + " bytes) into " + o_.dir);
            return true;
          }
        }
        say("cannot save " + printable(rel) + ": every numbered name is taken");
        return false;
      }
      else if (r && *r == 404) {
        say(quoted(shown) + " is no longer offered by the PC");
        (void)env_.unlink(partPath);
        return false;
      }
      else {
        std::lock_guard lk(mu_);
        if (cancelled_ == serial) {
          say("the PC cancelled " + quoted(shown));
          return false;
        }
      }
      if (why.empty()) why = r ? "the PC answered " + std::to_string(*r) : r.error().text;
    }
    if (stop.stop_requested()) return false;
    const auto wait = reconnectWait(attempt);
    say("download of " + printable(rel) + " broke off: " + why + "; trying again in " + std::to_string(wait.count()) +
        " s");
    (void)sleepUnlessStopped(wait, stop);
  }
  if (!stop.stop_requested()) say("gave up on " + printable(rel) + "; the part received is kept as " + partPath);
  return false;
}

}  // namespace talmora::companion
