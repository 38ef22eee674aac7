#include "win32_inhibitor.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace talmora::platform {

struct Win32Inhibitor::Impl {
  SetState setState;
  std::mutex callMu;  // serialises hold and release; guards held
  bool held = false;

  std::mutex mu;  // guards the request fields below
  std::condition_variable cv;
  uint32_t flags = 0;
  uint64_t asked = 0, done = 0;
  bool ok = false;  // the result of request `done`
  bool stop = false;
  std::jthread th;

  void loop() {
    std::unique_lock lk(mu);
    for (;;) {
      cv.wait(lk, [&] { return stop || asked != done; });
      if (asked == done) return;  // stopping with nothing asked
      uint64_t seq = asked;
      uint32_t f = flags;
      lk.unlock();
      bool r = setState(f) != 0;
      lk.lock();
      ok = r;
      done = seq;
      cv.notify_all();
    }
  }

  // Runs the call on the thread and returns whether it succeeded.
  bool apply(uint32_t f) {
    std::unique_lock lk(mu);
    flags = f;
    uint64_t seq = ++asked;
    cv.notify_all();
    cv.wait(lk, [&] { return done >= seq; });
    return ok;
  }
};

Win32Inhibitor::Win32Inhibitor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::shared_ptr<Win32Inhibitor>> Win32Inhibitor::open(SetState setState) {
  auto impl = std::make_unique<Impl>();
  impl->setState = setState ? std::move(setState) : [](uint32_t f) -> uint32_t {
    return ::SetThreadExecutionState(static_cast<EXECUTION_STATE>(f));
  };
  try {
    impl->th = std::jthread([p = impl.get()] { p->loop(); });
  } catch (const std::system_error& e) {
    return Error{std::string("keep-awake: no thread: ") + e.what()};
  }
  return std::shared_ptr<Win32Inhibitor>(new Win32Inhibitor(std::move(impl)));
}

Win32Inhibitor::~Win32Inhibitor() {
  release();
  {
    std::lock_guard lk(impl_->mu);
    impl_->stop = true;
  }
  impl_->cv.notify_all();
  impl_->th.join();
}

Status Win32Inhibitor::hold() {
  std::lock_guard lk(impl_->callMu);
  if (impl_->held) return {};
  if (!impl_->apply(kHoldFlags)) return Error{"Windows refused to keep the computer awake"};
  impl_->held = true;
  return {};
}

void Win32Inhibitor::release() {
  std::lock_guard lk(impl_->callMu);
  if (!impl_->held) return;
  impl_->apply(kReleaseFlags);
  impl_->held = false;
}

bool Win32Inhibitor::held() const {
  std::lock_guard lk(impl_->callMu);
  return impl_->held;
}

}  // namespace talmora::platform
