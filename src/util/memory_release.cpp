#include "talmora/util/memory_release.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "talmora/util/stop_wake.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace talmora {
namespace {

using Steady = std::chrono::steady_clock;

struct Releaser {
  std::mutex mu;  // the request state and th
  std::condition_variable cv;
  bool asked = false;
  Steady::time_point due;
  size_t releases = 0;
  bool stopped = false;
  std::jthread th;

  std::mutex fnMu;  // held while the releasers run, so removal waits
  std::map<size_t, std::function<void()>> fns;
  size_t nextId = 1;

  void loop(std::stop_token stop) {
    StopWake wake(stop, mu, cv);
    std::unique_lock lk(mu);
    for (;;) {
      cv.wait(lk, [&] { return asked || stop.stop_requested(); });
      // A request that comes while waiting moves the release back.
      while (!stop.stop_requested() && Steady::now() < due) cv.wait_until(lk, due);
      if (stop.stop_requested()) return;
      asked = false;
      lk.unlock();
      {
        std::lock_guard fl(fnMu);
        for (auto& [id, fn] : fns) fn();
      }
#if defined(__GLIBC__)
      ::malloc_trim(0);
#endif
      lk.lock();
      ++releases;
    }
  }
};

Releaser& releaser() {
  // Lives for the whole process: the releasers may be removed at any time,
  // even after the thread has been stopped.
  static Releaser* r = new Releaser;
  return *r;
}

}  // namespace

void releaseMemorySoon() {
  Releaser& r = releaser();
  bool first;
  {
    std::lock_guard lk(r.mu);
    if (r.stopped) return;
    if (!r.th.joinable()) r.th = std::jthread([&r](std::stop_token stop) { r.loop(stop); });
    first = !r.asked;
    r.asked = true;
    r.due = Steady::now() + kReleaseQuiet;
  }
  // A thread already waiting finds the later time when it wakes; waking it
  // for every finished file would cost a switch each.
  if (first) r.cv.notify_one();
}

size_t addReleaser(std::function<void()> fn) {
  Releaser& r = releaser();
  std::lock_guard fl(r.fnMu);
  const size_t id = r.nextId++;
  r.fns.emplace(id, std::move(fn));
  return id;
}

void removeReleaser(size_t id) {
  Releaser& r = releaser();
  std::lock_guard fl(r.fnMu);
  r.fns.erase(id);
}

size_t memoryReleases() {
  Releaser& r = releaser();
  std::lock_guard lk(r.mu);
  return r.releases;
}

void stopMemoryRelease() {
  Releaser& r = releaser();
  std::jthread th;
  {
    std::lock_guard lk(r.mu);
    r.stopped = true;
    th = std::move(r.th);
  }
  // The jthread's stop wakes the wait; a release under way finishes first.
}

}  // namespace talmora
