#include "talmora/desk/task_group.h"

#include <algorithm>

namespace talmora::desk {

void TaskGroup::finished(Task& t) {
  std::lock_guard lk(mu_);
  t.done = true;
}

void TaskGroup::requestStop() {
  std::lock_guard lk(mu_);
  for (auto& t : tasks_)
    if (!t.done) t.th.request_stop();
}

void TaskGroup::wait() {
  for (;;) {
    std::list<Task> all;
    {
      std::lock_guard lk(mu_);
      if (tasks_.empty()) return;
      all.swap(tasks_);
    }
    // Each entry stays alive in `all` until its thread, whose last step marks
    // it under mu_, has been joined. A jthread's own destructor would ask it
    // to stop first, so they are joined by hand.
    for (auto& t : all) t.th.join();
  }
}

size_t TaskGroup::running() const {
  std::lock_guard lk(mu_);
  return static_cast<size_t>(std::count_if(tasks_.begin(), tasks_.end(), [](const Task& t) { return !t.done; }));
}

}  // namespace talmora::desk
