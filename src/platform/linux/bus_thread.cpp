#include "bus_thread.h"

#include <systemd/sd-bus.h>
#include <time.h>

#include <condition_variable>
#include <cstring>

namespace talmora::platform {
namespace {

std::string busError(const char* what, int r) {
  return std::string(what) + ": " + std::strerror(-r);
}

// How long until sd-bus's next deadline (a call's time-out), from its
// absolute monotonic time; negative for none.
std::chrono::milliseconds untilDeadline(sd_bus* bus) {
  uint64_t at = 0;
  if (sd_bus_get_timeout(bus, &at) < 0 || at == UINT64_MAX) return std::chrono::milliseconds(-1);
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t now = uint64_t(ts.tv_sec) * 1'000'000 + uint64_t(ts.tv_nsec) / 1000;
  if (at <= now) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds((at - now + 999) / 1000);
}

}  // namespace

Result<std::unique_ptr<BusThread>> BusThread::open(BusKind kind) {
  sd_bus* bus = nullptr;
  int r = kind == BusKind::Session ? sd_bus_open_user(&bus) : sd_bus_open_system(&bus);
  if (r < 0) return Error{busError(kind == BusKind::Session ? "no session bus" : "no system bus", r), "", -r};
  // A service that never answers must not hold a caller for sd-bus's 25 s.
  sd_bus_set_method_call_timeout(bus, 5'000'000);
  const char* unique = nullptr;
  r = sd_bus_get_unique_name(bus, &unique);
  if (r < 0) {
    sd_bus_flush_close_unref(bus);
    return Error{busError("bus hello failed", r), "", -r};
  }
  std::unique_ptr<BusThread> t(new BusThread(bus));
  t->unique_ = unique;
  BusThread* p = t.get();
  if (auto st = t->loop_.start([p] { p->run(); }); !st) return st.error();
  return t;
}

BusThread::BusThread(sd_bus* bus) : bus_(bus) {}

BusThread::~BusThread() {
  loop_.stop();
  // What was posted after the loop's last turn still runs, so that a final
  // release (a name, a slot) is not lost.
  runPosted();
  sd_bus_flush_close_unref(bus_);
}

void BusThread::post(std::function<void(sd_bus*)> fn) {
  {
    std::lock_guard lk(mu_);
    if (broken_) return;
    posted_.push_back(std::move(fn));
  }
  loop_.wake();
}

bool BusThread::call(std::function<void(sd_bus*)> fn, std::chrono::milliseconds wait) {
  // A call that has not started when the wait ends is abandoned and never
  // runs, so fn may refer to the caller's locals.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool started = false, done = false, abandoned = false;
  };
  if (broken()) return false;
  auto st = std::make_shared<State>();
  post([st, fn = std::move(fn)](sd_bus* b) {
    {
      std::lock_guard lk(st->mu);
      if (st->abandoned) return;
      st->started = true;
    }
    fn(b);
    std::lock_guard lk(st->mu);
    st->done = true;
    st->cv.notify_all();
  });
  std::unique_lock lk(st->mu);
  if (st->cv.wait_for(lk, wait, [&] { return st->done; })) return true;
  if (!st->started) {
    st->abandoned = true;
    return false;
  }
  st->cv.wait(lk, [&] { return st->done; });
  return true;
}

bool BusThread::broken() const {
  std::lock_guard lk(mu_);
  return broken_;
}

bool BusThread::runPosted() {
  for (;;) {
    std::function<void(sd_bus*)> fn;
    {
      std::lock_guard lk(mu_);
      if (posted_.empty()) return true;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn(bus_);
  }
}

void BusThread::run() {
  while (!loop_.stopping()) {
    runPosted();
    int r;
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    if (r < 0) {
      // The bus went away: nothing more can be done on this connection.
      std::lock_guard lk(mu_);
      broken_ = true;
      posted_.clear();
      return;
    }
    int fd = sd_bus_get_fd(bus_);
    int events = sd_bus_get_events(bus_);
    if (fd < 0 || events < 0) return;
    loop_.wait(fd, short(events), untilDeadline(bus_));
  }
}

}  // namespace talmora::platform
