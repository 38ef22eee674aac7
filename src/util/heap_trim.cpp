#include "talmora/util/heap_trim.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace talmora {
namespace {

struct Trimmer {
  std::mutex mu;
  std::condition_variable cv;
  bool asked = false;
  std::chrono::steady_clock::time_point due;
  size_t trims = 0;

  void loop() {
    std::unique_lock lk(mu);
    for (;;) {
      cv.wait(lk, [&] { return asked; });
      // A request that comes while waiting moves the trim back.
      while (!cv.wait_until(lk, due, [&] { return std::chrono::steady_clock::now() >= due; })) {
      }
      asked = false;
      lk.unlock();
#if defined(__GLIBC__)
      ::malloc_trim(0);
#endif
      lk.lock();
      ++trims;
    }
  }
};

Trimmer& trimmer() {
  // Lives for the whole process: its thread may still be waiting at exit.
  static Trimmer* t = [] {
    auto* made = new Trimmer;
    std::thread([made] { made->loop(); }).detach();
    return made;
  }();
  return *t;
}

}  // namespace

void trimHeapSoon() {
  Trimmer& t = trimmer();
  {
    std::lock_guard lk(t.mu);
    t.asked = true;
    t.due = std::chrono::steady_clock::now() + kHeapTrimQuiet;
  }
  t.cv.notify_one();
}

size_t heapTrims() {
  Trimmer& t = trimmer();
  std::lock_guard lk(t.mu);
  return t.trims;
}

}  // namespace talmora
