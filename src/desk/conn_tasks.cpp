#include "talmora/desk/conn_tasks.h"

namespace talmora::desk {

ConnTasks::~ConnTasks() {
  shutdownAll();
  waitIdle();
}

TcpStream* ConnTasks::add(std::unique_ptr<TcpStream> sock) {
  TcpStream* s = sock.get();
  std::lock_guard lk(mu_);
  socks_.emplace(s, std::move(sock));
  return s;
}

void ConnTasks::finish(TcpStream* s) {
  s->shutdown();
  std::lock_guard lk(mu_);
  socks_.erase(s);
  // Under the lock: the owner may free this object as soon as it sees none left.
  if (socks_.empty()) idle_.notify_all();
}

void ConnTasks::shutdownAll() {
  std::lock_guard lk(mu_);
  for (auto& [s, owned] : socks_) s->shutdown();
}

void ConnTasks::waitIdle() {
  std::unique_lock lk(mu_);
  idle_.wait(lk, [&] { return socks_.empty(); });
}

}  // namespace talmora::desk
